/*
 * Helpers for tests driven by tables: one reads a table's data lines, the other maps a script to
 * the name used there.
 */
#include "KeyboardTables.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::test {

QStringList tableLines(const QString& path)
{
    QFile file(path);
    // A file that can't be opened fails the test without stopping it, and the caller then gets an
    // empty list.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u'#'))
            lines.append(line);
    }
    return lines;
}

QString scriptCaseName(KeyboardScript script)
{
    static const QHash<QString, QString> names = {
        {u"Arab"_s, u"arabic"_s}, {u"Beng"_s, u"bengali"_s}, {u"Cyrl"_s, u"cyrillic"_s}, {u"Deva"_s, u"devanagari"_s},
        {u"Geor"_s, u"georgian"_s}, {u"Grek"_s, u"greek"_s}, {u"Gujr"_s, u"gujarati"_s}, {u"Guru"_s, u"gurmukhi"_s},
        {u"Hang"_s, u"hangul"_s}, {u"Hebr"_s, u"hebrew"_s}, {u"Khmr"_s, u"khmer"_s}, {u"Knda"_s, u"kannada"_s},
        {u"Laoo"_s, u"lao"_s}, {u"Latn"_s, u"latin"_s}, {u"Mlym"_s, u"malayalam"_s}, {u"Orya"_s, u"odia"_s},
        {u"Sinh"_s, u"sinhala"_s}, {u"Taml"_s, u"tamil"_s}, {u"Telu"_s, u"telugu"_s}, {u"Thai"_s, u"thai"_s},
    };
    // A script that is not in the map gives a null string, so a comparison with a table's name
    // fails instead of crashing.
    return names.value(rawValue(script));
}

} // namespace wyvra::test
