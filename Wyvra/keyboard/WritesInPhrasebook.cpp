/*
 * Turns a phrase typed in Latin letters into the value stored for it in one keyboard language's
 * table. A lookup goes from phrase through entries to load and parse, and both the table's keys
 * and the typed text pass through WritesIn::phraseKey, so they meet in one form. The table last
 * read stays in memory under a lock until another language is asked for.
 */
#include "Wyvra/keyboard/WritesInPhrasebook.h"

#include "Wyvra/keyboard/WritesIn.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace wyvra {

WritesInPhrasebook::WritesInPhrasebook(std::optional<QString> directory)
    : m_directory(std::move(directory))
{
}

WritesInPhrasebook& WritesInPhrasebook::shared()
{
    static WritesInPhrasebook phrasebook;
    return phrasebook;
}

// Handed out by value: Qt's shared copy costs little, and a caller's map stays as it was when
// another thread has the next language loaded.
QHash<QString, QString> WritesInPhrasebook::entries(const QString& code)
{
    std::lock_guard guard(m_lock);
    if (m_loadedCode != code) {
        m_entries = load(code, m_directory);
        m_loadedCode = code; // a missing file is remembered too
    }
    return m_entries;
}

bool WritesInPhrasebook::hasPhrases(const QString& code)
{
    return !entries(code).isEmpty();
}

std::optional<QString> WritesInPhrasebook::phrase(const QString& text, const QString& code)
{
    const QString key = WritesIn::phraseKey(text);
    if (key.isEmpty())
        return std::nullopt;
    const QHash<QString, QString> map = entries(code);
    const auto found = map.constFind(key);
    if (found == map.cend())
        return std::nullopt;
    return *found;
}

QHash<QString, QString> WritesInPhrasebook::load(const QString& code, const std::optional<QString>& directory)
{
    // Codes come from the language table, but a path is never built from one that could leave the folder.
    if (code.isEmpty() || code.contains(u'/') || code.contains(u'\\') || code.startsWith(u'.'))
        return {};
    const QString path = directory ? QDir(*directory).filePath(code + u".tsv"_s) : u":/wyvra/WritesInPhrases/"_s + code + u".tsv"_s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // One malformed byte sequence rejects the whole file, so no half-read table is served.
    if (decoder.hasError())
        return {};
    return parse(text);
}

QHash<QString, QString> WritesInPhrasebook::parse(const QString& text)
{
    QHash<QString, QString> map;
    qsizetype start = 0;
    auto takeLine = [&](QStringView line) {
        if (line.isEmpty() || line.startsWith(u'#'))
            return;
        // Only the first tab separates; later ones stay inside the value.
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            return;
        const QString key = WritesIn::phraseKey(line.left(tab).toString());
        const QString value = line.mid(tab + 1).trimmed().toString();
        // When two lines give the same key, the later one replaces the earlier.
        if (!key.isEmpty() && !value.isEmpty())
            map.insert(key, value);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A carriage return and line feed make one character, which is not a line feed.
        if (text[i] == u'\n' && !(i > 0 && text[i - 1] == u'\r')) {
            takeLine(QStringView(text).mid(start, i - start));
            start = i + 1;
        }
    }
    takeLine(QStringView(text).mid(start));
    return map;
}

} // namespace wyvra
