/*
 * Checks that phrase files become a map from a normalised phrase to its text, that a phrasebook
 * holds one language until another is asked for, and that Hinglish words are read from text files
 * and reach the rich-text spell check. Most checks write small files into a temporary folder and
 * read them back; the others use the shared objects. The loading test depends on its order of
 * calls, because a lookup can replace the language in memory.
 */
#include "Wyvra/keyboard/HinglishDictionary.h"
#include "Wyvra/keyboard/WritesInPhrasebook.h"
#include "Wyvra/richtext/HinglishWords.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Replaces earlier content, and the QFile destructor closes the file, so a reader that comes next
// sees all the bytes. A failed ASSERT leaves only this helper: the failure is recorded, but the
// calling test goes on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(WritesInPhrasebookTest, ParsesPhraseFiles)
{
    struct Case {
        const char* why;
        QString text;
        QHash<QString, QString> entries;
    };
    // The first tab ends the phrase and the rest of the line is its value. Only a # in the very
    // first column makes a comment. CR LF does not end a line: "a\tone\r\nb\ttwo\r\n" is one
    // entry, "a", whose value runs on into the second row, and after a comment the same pair makes
    // the comment swallow what follows.
    const std::vector<Case> cases = {
        {"key ignores case and punctuation", u"kya haal hai\tक्या हाल है\n"_s, {{u"kya haal hai"_s, u"क्या हाल है"_s}}},
        {"comment with a tab", u"#kya\tx\nok\ty\n"_s, {{u"ok"_s, u"y"_s}}},
        {"spaces before #", u"  #kya\tx\n"_s, {{u"kya"_s, u"x"_s}}},
        {"second tab stays", u"a b\tone\ttwo\n"_s, {{u"a b"_s, u"one\ttwo"_s}}},
        {"no tab", u"just words\n"_s, {}},
        {"empty value", u"phrase\t  \n"_s, {}},
        {"punctuation phrase", u"?!\tvalue\n"_s, {}},
        {"later wins", u"Hi\tone\nhi!\ttwo\n"_s, {{u"hi"_s, u"two"_s}}},
        {"CR LF is one line", u"a\tone\r\nb\ttwo\r\n"_s, {{u"a"_s, u"one\r\nb\ttwo"_s}}},
        {"CR LF after a comment", u"#c\tx\r\nb\ttwo\r\n"_s, {}},
        {"empty", u""_s, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WritesInPhrasebook::parse(c.text), c.entries) << c.why;
}

TEST(WritesInPhrasebookTest, KeepsOneLanguageLoadedAtATime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hindi = dir.filePath(u"hi.tsv"_s);
    write(hindi, "kya haal hai\t\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xaf\xe0\xa4\xbe\n");
    write(dir.filePath(u"bn.tsv"_s), "kemon acho\tx\n");
    WritesInPhrasebook phrasebook(dir.path());

    // The double space and the closing marks vanish when the question is normalised, so it meets
    // the key from the file.
    EXPECT_EQ(phrasebook.phrase(u"Kya  haal hai?!"_s, u"hi"_s), u"क्या"_s);
    write(hindi, "kya haal hai\tnew\n");
    EXPECT_EQ(phrasebook.phrase(u"kya haal hai"_s, u"hi"_s), u"क्या"_s); // read once
    // Asking for Bengali drops Hindi from memory, which is why the next Hindi lookup sees the
    // rewritten file.
    EXPECT_TRUE(phrasebook.hasPhrases(u"bn"_s));
    EXPECT_EQ(phrasebook.phrase(u"kya haal hai"_s, u"hi"_s), u"new"_s); // read again after another language
    EXPECT_TRUE(phrasebook.entries(u"xx"_s).isEmpty());
    EXPECT_FALSE(phrasebook.hasPhrases(u"xx"_s));
    // A phrase of punctuation alone has an empty key and finds nothing, even in a loaded language.
    EXPECT_FALSE(phrasebook.phrase(u"?!"_s, u"hi"_s));
    EXPECT_FALSE(phrasebook.hasPhrases(u"../hi"_s));

    write(dir.filePath(u"te.tsv"_s), "a\t\xff\xfe\n"); // not UTF-8
    EXPECT_TRUE(phrasebook.entries(u"te"_s).isEmpty());
}

TEST(WritesInPhrasebookTest, TheProgramCarriesPhraseFiles)
{
    EXPECT_EQ(WritesInPhrasebook::shared().phrase(u"Kya haal hai?"_s, u"hi"_s), u"क्या हाल है"_s);
    EXPECT_FALSE(WritesInPhrasebook::shared().hasPhrases(u"en"_s));
}

TEST(HinglishDictionaryTest, ReadsWordsSeparatedBySpacesAndLineBreaks)
{
    QTemporaryDir dir;
    struct Case {
        const char* why;
        QByteArray bytes;
        QSet<QString> words;
    };
    // Words are lower-cased and split at spaces and line breaks, but not at tabs. The literals in
    // the last row are broken up because a hex escape takes in every hex digit after it: "\x0bb"
    // would be one escape, not a vertical tab and a b.
    const std::vector<Case> cases = {
        {"lines", "Kya HAAL hai\nyaar", {u"kya"_s, u"haal"_s, u"hai"_s, u"yaar"_s}},
        {"CR LF", "Kya HAAL hai\r\nyaar\r\n", {u"kya"_s, u"haal"_s, u"hai"_s, u"yaar"_s}},
        {"spaces", "  a  b \n\n c ", {u"a"_s, u"b"_s, u"c"_s}},
        {"tab joins", "a\tb c", {u"a\tb"_s, u"c"_s}},
        {"other breaks", "a\x0b" "b\x0c" "c\xc2\x85" "d\xe2\x80\xa8" "e\xe2\x80\xa9" "f\rg", {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s}},
    };
    for (const Case& c : cases) {
        write(dir.filePath(u"words.txt"_s), c.bytes);
        // The missing file comes first in the list to show that it does not stop the later one
        // from being read.
        EXPECT_EQ(HinglishDictionary::loadWords({dir.filePath(u"missing.txt"_s), dir.filePath(u"words.txt"_s)}), c.words) << c.why;
    }
    EXPECT_TRUE(HinglishDictionary::loadWords({dir.filePath(u"missing.txt"_s)}).isEmpty());

    const HinglishDictionary empty({}, HinglishDictionary::defaultSignalWords());
    // Pins the size of the built-in list, so adding or removing a signal word means changing this
    // number too.
    EXPECT_EQ(empty.signalWords.size(), 56);
    EXPECT_TRUE(HinglishDictionary::shared().words.contains(u"yaar"_s));
    EXPECT_TRUE(HinglishDictionary::shared().signalWords.contains(u"bohot"_s));

    // The rich-text spell check asks the same words.
    HinglishDictionary::installForWritingCheck();
    EXPECT_TRUE(HinglishWords::shared().contains(u"yaar"_s));
    EXPECT_TRUE(HinglishWords::shared().contains(u" Yaar\n"_s));
    EXPECT_FALSE(HinglishWords::shared().contains(u"colour"_s));
    // The installed words are shared by the whole process, so they are taken out again before
    // other tests run.
    HinglishWords::install(nullptr);
}

} // namespace
} // namespace wyvra
