/*
 * Answers spelling questions from one Hunspell object shared by the whole process, which the first
 * question opens. Each public function takes the lock before it touches that shared state and
 * holds it until it returns, so a scan of a long text keeps other callers waiting. The helpers
 * take no lock themselves: opened() and dictionary() must be called with it held. A null object
 * stands for a missing dictionary, and each caller turns it into an answer of its own instead of
 * failing.
 */
#include "Wyvra/richtext/SpellChecker.h"

#include "platform/log/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <hunspell.hxx>

#include <memory>
#include <mutex>
#include <string>

using namespace Qt::StringLiterals;

namespace wyvra::SpellChecker {

namespace {

struct Dictionary {
    QString aff;
    QString dic;
    std::unique_ptr<Hunspell> hunspell; // null when the files are missing
};

// Hunspell is not safe for two threads at once; the live check spells on a worker thread.
std::recursive_mutex& guard()
{
    static std::recursive_mutex mutex;
    return mutex;
}

Dictionary& dictionary()
{
    static Dictionary current;
    return current;
}

Hunspell* opened()
{
    Dictionary& d = dictionary();
    // An empty path means nobody has looked yet. The paths stay set even when the files are
    // missing, so the search and its log line happen once and not for every word.
    if (d.aff.isEmpty()) {
        d.aff = QString::fromLatin1(dictionaryFolder) + u"/en_US.aff"_s;
        d.dic = QString::fromLatin1(dictionaryFolder) + u"/en_US.dic"_s;
        if (QFileInfo::exists(d.aff) && QFileInfo::exists(d.dic))
            d.hunspell = std::make_unique<Hunspell>(QFile::encodeName(d.aff).constData(),
                                                    QFile::encodeName(d.dic).constData());
        else
            log::info(log::core(), u"[SpellChecker] no en_US dictionary in %1"_s.arg(QString::fromLatin1(dictionaryFolder)));
    }
    return d.hunspell.get();
}

bool hasLetter(QStringView word)
{
    for (QChar c : word) {
        if (c.isLetter())
            return true;
    }
    return false;
}

} // namespace

bool isAvailable()
{
    const std::lock_guard lock(guard());
    return opened() != nullptr;
}

bool isCorrect(const QString& word)
{
    const std::lock_guard lock(guard());
    Hunspell* hunspell = opened();
    return !hunspell || hunspell->spell(word.toStdString());
}

std::optional<QString> firstGuess(const QString& word)
{
    const std::lock_guard lock(guard());
    Hunspell* hunspell = opened();
    if (!hunspell)
        return std::nullopt;
    const std::vector<std::string> guesses = hunspell->suggest(word.toStdString());
    if (guesses.empty())
        return std::nullopt;
    return QString::fromStdString(guesses.front());
}

QList<WordRange> misspelledWords(const QString& text, int from)
{
    const std::lock_guard lock(guard());
    QList<WordRange> found;
    Hunspell* hunspell = opened();
    if (!hunspell || from >= text.size())
        return found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(std::max(from, 0));
    // A start inside a word moves on to that word's end, so a word is not judged by its tail: in
    // "helo wrld" from 2, the scan begins at 4 and can report only {5, 4}.
    if (!finder.isAtBoundary())
        finder.toNextBoundary();
    std::string word;
    qsizetype start = finder.position();
    while (start >= 0 && start < text.size()) {
        // Read before toNextBoundary() moves the finder, because the reasons belong to its present
        // position. Spaces between words do not open an item and are stepped over.
        const bool opensWord = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
        const qsizetype end = finder.toNextBoundary();
        if (end < 0)
            break;
        const QStringView piece = QStringView(text).mid(start, end - start);
        if (opensWord && hasLetter(piece)) {
            word = piece.toUtf8().toStdString();
            if (!hunspell->spell(word))
                found.append({int(start), int(end - start)});
        }
        start = end;
    }
    return found;
}

void useDictionaryForTesting(const QString& affPath, const QString& dicPath)
{
    const std::lock_guard lock(guard());
    Dictionary& d = dictionary();
    d.hunspell.reset();
    d.aff.clear();
    d.dic.clear();
    // With the path left empty, the next question makes opened() look for the installed files
    // again.
    if (affPath.isEmpty())
        return;
    d.aff = affPath;
    d.dic = dicPath;
    d.hunspell = std::make_unique<Hunspell>(QFile::encodeName(affPath).constData(), QFile::encodeName(dicPath).constData());
}

} // namespace wyvra::SpellChecker
