/*
 * Reads a list of Hindi words in Latin letters from a text file and answers the rich-text writing
 * check from it. The first use of the shared dictionary walks the candidate paths, loads one file
 * and keeps the set until the program ends. Words are looked up in the same lower-case, trimmed
 * form in which they were stored.
 */
#include "Wyvra/keyboard/HinglishDictionary.h"

#include "Wyvra/richtext/HinglishWords.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace wyvra {

HinglishDictionary::HinglishDictionary(QSet<QString> words, QSet<QString> signalWords)
    : words(std::move(words))
    , signalWords(std::move(signalWords))
{
}

const HinglishDictionary& HinglishDictionary::shared()
{
    // Built by the first caller, so the file is read once; a failed read leaves an empty set that
    // is not retried.
    static const HinglishDictionary dictionary(loadWords(), defaultSignalWords());
    return dictionary;
}

void HinglishDictionary::installForWritingCheck()
{
    class Words final : public HinglishWords {
    public:
        bool contains(const QString& word) const override
        {
            return HinglishDictionary::shared().words.contains(word.toLower().trimmed());
        }
    };
    // Static, so the installed pointer stays valid after this call; creating the object reads no
    // file.
    static Words words;
    HinglishWords::install(&words);
}

QStringList HinglishDictionary::defaultLocations()
{
    const QString programDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    QStringList locations = {u":/wyvra/Resources/HinglishWords.txt"_s, u":/wyvra/HinglishWords.txt"_s};
    if (!programDir.isEmpty()) {
        locations.append(QDir(programDir).filePath(u"Resources/HinglishWords.txt"_s));
        locations.append(QDir(programDir).filePath(u"HinglishWords.txt"_s));
    }
    return locations;
}

QSet<QString> HinglishDictionary::defaultSignalWords()
{
    static const QStringList list = u"hai hain ho hoon hun tha thi the kya kyu kyun kyon kaise kaisa kaisi kahan kaha kab kaun "
                                    "kitna kitni nahi nahin haan mein hum tum aap mera meri tera teri uska iska aur bhi toh "
                                    "yaar bhai acha accha theek matlab chalo abhi karna karo kiya raha rahi rahe wala wali "
                                    "sabhi bahut bohot"_s.split(u' ');
    return QSet<QString>(list.cbegin(), list.cend());
}

QSet<QString> HinglishDictionary::loadWords(const QStringList& candidates)
{
    // Only a missing file leads to the next candidate. One that exists but cannot be opened, or is
    // not valid UTF-8, ends the search with an empty set.
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate))
            continue;
        QFile file(candidate);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(file.readAll());
        if (decoder.hasError())
            return {};
        static const QRegularExpression lineBreak(u"\r\n|[\n\u000B\u000C\r\u0085\u2028\u2029]"_s);
        QSet<QString> words;
        for (const QString& line : text.split(lineBreak, Qt::SkipEmptyParts)) {
            for (const QString& piece : line.split(u' ', Qt::SkipEmptyParts)) {
                // Pieces are split at spaces only, so trimming removes tabs left at their ends.
                const QString word = piece.toLower().trimmed();
                if (!word.isEmpty())
                    words.insert(word);
            }
        }
        return words;
    }
    return {};
}

} // namespace wyvra
