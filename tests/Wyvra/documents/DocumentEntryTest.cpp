/*
 * Checks the record behind a library item: the name and icon looked up from its type string, the
 * title shown when none was given, word counting, equality with hashing, and the JSON round trip.
 * Entries are built in memory, so no fixture is needed. The lookups and counts run over tables of
 * inputs and expected results, while equality and JSON are followed step by step on one entry.
 */
#include "Wyvra/documents/DocumentEntry.h"

#include "platform/json/Json.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Each call draws a new random id, so two entries built from the same arguments do not share one.
// A test that needs equal entries has to copy an entry instead.
DocumentEntry entryOf(const QString& type, const QString& title)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.type = type;
    entry.title = title;
    return entry;
}

TEST(DocumentEntry, TheCatalogueNamesEveryKindAndCapitalisesOthers)
{
    struct Case {
        QString type, name, icon;
    };
    const Case cases[] = {
        {u"note"_s, u"Note"_s, u"note.text"_s},
        {u"essay"_s, u"Essay"_s, u"doc.text"_s},
        {u"summary"_s, u"Summary"_s, u"list.bullet.rectangle"_s},
        {u"code"_s, u"Code"_s, u"curlybraces"_s},
        {u"sketch"_s, u"Sketch"_s, u"scribble.variable"_s},
        {u"notebook"_s, u"Notebook"_s, u"book.pages"_s},
        {u"custom"_s, u"Custom"_s, u"square.and.pencil"_s},
        {u"Note"_s, u"Note"_s, u"square.and.pencil"_s}, // case matters: outside the catalogue
        {u"meeting MINUTES"_s, u"Meeting Minutes"_s, u"square.and.pencil"_s},
        {u""_s, u""_s, u"square.and.pencil"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        EXPECT_EQ(DocumentEntry::typeDisplayName(c.type), c.name);
        EXPECT_EQ(DocumentEntry::typeIcon(c.type), c.icon);
    }
}

// The title is trimmed before it is judged, so three spaces count as no title and "  Cat \n" comes
// out as "Cat". Without a title, notebook and sketch have wordings of their own, while essay and
// the unknown kind poem share the plain one.
TEST(DocumentEntry, UntitledNameFallsBackToTheKindsUntitledTitle)
{
    struct Case {
        std::optional<DocumentEntry> entry;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, u""_s},
        {entryOf(u"notebook"_s, u"   "_s), u"Untitled Note"_s},
        {entryOf(u"sketch"_s, u"  Cat \n"_s), u"Cat"_s},
        {entryOf(u"sketch"_s, u""_s), u"Untitled Sketch"_s},
        {entryOf(u"essay"_s, u"\t"_s), u"Untitled"_s},
        {entryOf(u"poem"_s, u""_s), u"Untitled"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentEntry::untitledName(c.entry), c.expected);
}

TEST(DocumentEntry, WordCountCountsRunsBetweenWhiteSpace)
{
    struct Case {
        QString content;
        int words;
    };
    const Case cases[] = {
        {u"one  two\nthree\t"_s, 3},
        {u""_s, 0},
        {u" \r\n\t "_s, 0},
        {u"  lead and trail  "_s, 3},
        {u"a\u00A0b\u2003c"_s, 3}, // non-breaking and em spaces separate words
        {u"line\r\nbreak"_s, 2},
    };
    // Neighbouring separators must not produce empty words: the \r\n between "line" and "break" is
    // one gap, giving 2.
    for (const Case& c : cases) {
        DocumentEntry entry;
        entry.content = c.content;
        EXPECT_EQ(entry.wordCount(), c.words) << c.content.toStdString();
    }
}

TEST(DocumentEntry, EqualityAndHashCoverEveryField)
{
    DocumentEntry a = entryOf(u"sketch"_s, u"t"_s);
    DocumentEntry b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.sketchCanvasHeight = 0.0;
    EXPECT_NE(a, b); // absent is not zero
    // Starting again from a leaves contentRTF as the only difference.
    b = a;
    b.contentRTF = u""_s;
    EXPECT_NE(a, b);
}

TEST(DocumentEntry, DecodesOptionalKeysWhenPresentAndRequiresTheFirstSix)
{
    // The height is written as a whole number but read as a double, and the unknown key "extra"
    // must not make decoding fail.
    const QByteArray full = R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"T","content":"c","type":"note",)"
                            R"("createdAt":1,"updatedAt":2,"sketchCanvasHeight":640,"extra":true})";
    const auto decoded = json::decode<DocumentEntry>(full);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pages, std::nullopt);
    EXPECT_EQ(decoded->sketchCanvasHeight, 640.0);
    EXPECT_EQ(decoded->title, u"T"_s);

    // Only updatedAt is missing here from the required keys.
    const QByteArray noUpdate = R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"T","content":"c",)"
                                R"("type":"note","createdAt":1})";
    EXPECT_FALSE(json::decode<DocumentEntry>(noUpdate));

    // Optional fields without a value are left out of the JSON altogether, and decoding that
    // shorter form must give back an equal entry.
    const QByteArray encoded = json::encode(*decoded);
    EXPECT_FALSE(encoded.contains("pages"));
    EXPECT_FALSE(encoded.contains("contentRTF"));
    EXPECT_EQ(json::decode<DocumentEntry>(encoded).value(), *decoded);
}

} // namespace
} // namespace wyvra
