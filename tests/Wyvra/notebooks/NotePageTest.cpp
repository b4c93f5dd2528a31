/*
 * Checks how notebook pages are read from and written to their stored JSON text. Decoding gives no
 * pages, a page list or "unreadable", and the tests hold the faster ways of reading, page by page,
 * to the result of reading the whole text. Encoding is compared with what the JSON library writes,
 * including when some pages are passed through as stored bytes. Further tests cover how pages
 * without blocks get them and which paper style names are accepted.
 */
#include "Wyvra/notebooks/NotePage.h"
#include "Wyvra/notebooks/NotePagesUtf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

enum class Outcome { none, pages, unreadable };

// Reduces the decoded variant to a plain value that a table can hold and compare. "none" is what
// remains when it holds neither a page list nor Unreadable.
Outcome outcomeOf(const NotePage::Decoded& decoded)
{
    if (std::holds_alternative<QList<NotePage>>(decoded))
        return Outcome::pages;
    if (std::holds_alternative<NotePage::Unreadable>(decoded))
        return Outcome::unreadable;
    return Outcome::none;
}

TEST(NotePageDecoding, SortsTextsIntoNoPagesPagesOrUnreadable)
{
    // Missing, blank and empty-array texts all mean no pages, while a top-level null is unreadable
    // because it is no array. Inside a page null is allowed and counts as a missing value, as the
    // last row shows.
    const struct {
        std::optional<QString> text;
        Outcome expected;
    } cases[] = {
        {std::nullopt, Outcome::none},
        {u""_s, Outcome::none},
        {u"  \n\t "_s, Outcome::none},
        {u"[]"_s, Outcome::none},
        {u"[{}]"_s, Outcome::pages},
        {u"null"_s, Outcome::unreadable},
        {u"{}"_s, Outcome::unreadable},
        {u"[{\"paperStyle\":\"Lined\"}]"_s, Outcome::unreadable}, // exact raw values only
        {u"[{\"blocks\":[{\"kind\":\"drawing\"}]}]"_s, Outcome::unreadable},
        {u"[{\"id\":\"not-a-uuid\"}]"_s, Outcome::unreadable},
        {u"[{\"order\":\"3\"}]"_s, Outcome::unreadable},
        {u"[{\"order\":null,\"text\":null,\"blocks\":null}]"_s, Outcome::pages},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcomeOf(NotePage::decodePages(c.text)), c.expected) << c.text.value_or(u"(absent)"_s).toStdString();
}

// A long text is read page by page on several threads: what it reads must be what one reading
// of the whole text gives, whatever the strings hold, and one bad page spoils the whole text.
TEST(NotePageDecoding, ALongTextReadsPageByPageAsItReadsWhole)
{
    QList<NotePage> pages;
    for (int p = 0; p < 40; ++p) {
        NotePage page = NotePage::make(p, p % 2 ? PaperStyle::grid : PaperStyle::lined);
        NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
        ink.inkData = QString(9000, QChar(u'A' + p % 26));
        (*page.blocks)[0].text = u"brackets ], { and } and \"quotes\\\" and , commas [ inside"_s;
        page.blocks->append(ink);
        page.hasTriggeredNextPage = p < 39;
        pages.append(page);
    }
    const QString text = *NotePage::encodePages(pages);
    // Makes sure the text is long enough for the threaded reading: 40 drawings of 9000 characters
    // alone give 360,000, above the 262,144 asked for. The bracket and quote characters in the
    // texts would mislead a search for page borders that ignored strings.
    ASSERT_GT(text.size(), 256 * 1024);
    // White space around the array must not disturb the splitting either.
    const auto read = NotePage::decodePages(u"  \n"_s + text + u"\n "_s);
    ASSERT_TRUE(std::holds_alternative<QList<NotePage>>(read));
    EXPECT_EQ(std::get<QList<NotePage>>(read), pages);

    const struct {
        QString from, to;
    } spoilers[] = {
        {u"\"grid\""_s, u"\"Grid\""_s},           // a wrong style on some pages
        {u"\"order\":7,"_s, u"\"order\":\"7\","_s}, // a wrong type on one page
        {u"}]"_s, u"},]"_s},                       // a trailing comma
        {u"}]"_s, u"}]x"_s},                       // text after the array
    };
    for (const auto& spoiler : spoilers) {
        QString spoiled = text;
        // The last "}]" is the one that closes the whole array; earlier ones close block lists.
        // The other patterns take their first match: the grid style of page 1, and the order of
        // page 7, which page 17 cannot match because its digits follow the colon as 17.
        const qsizetype at = spoiler.from == u"}]"_s ? spoiled.lastIndexOf(spoiler.from) : spoiled.indexOf(spoiler.from);
        ASSERT_GE(at, 0) << spoiler.from.toStdString();
        spoiled.replace(at, spoiler.from.size(), spoiler.to);
        EXPECT_TRUE(std::holds_alternative<NotePage::Unreadable>(NotePage::decodePages(spoiled))) << spoiler.to.toStdString();
    }
}

// Pages read one by one (long plain strings are taken out before the JSON reader sees them and
// put back) read as the whole text reads with the reader alone.
TEST(NotePageDecoding, PagesReadOneByOneAsTheWholeTextReads)
{
    const QByteArray base64 = QByteArray(700, 'Q') + "+/=";
    const QByteArray uuid = "\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"";
    // The cases vary what a long string may hold (escapes, characters beyond ASCII, a control
    // character, text that resembles the mark put in its place) and where it stands, including
    // keys whose value must be something else. Each must end as the plain reading does, whether
    // that is pages or unreadable.
    const struct {
        const char* what;
        QByteArray page;
    } cases[] = {
        {"a drawing", "{\"blocks\":[{\"kind\":\"ink\",\"inkData\":\"" + base64 + "\"}]}"},
        {"escapes in a long text", "{\"text\":\"" + base64 + "\\\" \\\\ \\n \\u00e9\"}"},
        {"a long text beyond ASCII", "{\"text\":\"" + base64 + " \xc3\xa9 \xe2\x80\x94\"}"},
        {"a mark's look-alike, long and short",
         "{\"text\":\"\\u0000#0\",\"blocks\":[{\"text\":\"\\u0000#0" + base64 + "\",\"inkData\":\"" + base64 + "\"}]}"},
        {"a long string under a key of no use", "{\"note\":\"" + base64 + "\",\"inkData\":\"" + base64 + "\"}"},
        {"a long id", "{\"id\":\"" + base64 + "\"}"},
        {"a long paper style", "{\"paperStyle\":\"" + base64 + "\"}"},
        {"a long kind", "{\"blocks\":[{\"kind\":\"" + base64 + "\"}]}"},
        {"a control character in a long string", "{\"inkData\":\"" + base64 + "\tQ\"}"},
        {"a long string of the wrong type", "{\"order\":\"" + base64 + "\"}"},
        {"a long string left open", "{\"inkData\":\"" + base64},
        {"whole pages with ids", "{\"id\":" + uuid + ",\"order\":3,\"text\":\"" + base64 + "\",\"hasTriggeredNextPage\":true}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same page is used twice, so the text also has a border between two elements to be
        // split at.
        const QByteArray text = "[" + c.page + "," + c.page + "]";
        const NotePage::Decoded whole = NotePage::decodePagesUtf8(text);
        const auto elements = NotePage::pageElements(text);
        // When the text cannot be split into elements at all, there is nothing to compare page by
        // page, and the whole reading must have failed as well.
        if (!elements) {
            EXPECT_TRUE(std::holds_alternative<NotePage::Unreadable>(whole));
            continue;
        }
        ASSERT_EQ(elements->size(), 2);
        const auto parts = NotePage::decodeElements(*elements);
        // Checked before the pages are taken out, because std::get on parts below needs both
        // readings to have ended alike.
        ASSERT_EQ(std::holds_alternative<NotePage::Unreadable>(whole), std::holds_alternative<NotePage::Unreadable>(parts));
        if (const auto* read = std::get_if<QList<NotePage>>(&whole)) {
            QList<NotePage> one = std::get<QList<NotePage>>(parts);
            // Missing ids are made afresh on each reading.
            for (qsizetype i = 0; i < one.size(); ++i) {
                one[i].id = (*read)[i].id;
                if (one[i].blocks)
                    for (qsizetype b = 0; b < one[i].blocks->size(); ++b)
                        (*one[i].blocks)[b].id = (*(*read)[i].blocks)[b].id;
            }
            EXPECT_EQ(one, *read);
        }
    }
}

TEST(NotePageDecoding, AnEmptyPageTakesEveryDefault)
{
    const auto pages = std::get<QList<NotePage>>(NotePage::decodePages(u"[{}]"_s));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_FALSE(pages[0].id.isNull());
    EXPECT_EQ(pages[0].order, 0);
    EXPECT_EQ(pages[0].paperStyle, PaperStyle::clean);
    EXPECT_EQ(pages[0].text, QString());
    EXPECT_FALSE(pages[0].hasTriggeredNextPage);
    // Missing blocks stay missing after decoding, so an older page can still be told from one with
    // blocks. It is resolvedBlocks() that then supplies a single empty text block.
    EXPECT_FALSE(pages[0].blocks.has_value());
    const NotePage resolved = NotePage::resolvedBlocks(pages[0]);
    ASSERT_EQ(resolved.blocks->size(), 1);
    EXPECT_EQ(resolved.blocks->at(0).kind, NoteBlockKind::text);
    EXPECT_EQ(resolved.blocks->at(0).text, QString());
}

TEST(NotePageDecoding, PagesSurviveEncodingAndDecoding)
{
    NotePage page = NotePage::make(3, PaperStyle::grid);
    page.blocks->first().text = u"Hello"_s;
    page.blocks->first().textRTF = u"e1xydGYxfQ=="_s;
    NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
    ink.inkData = u"AAEC"_s;
    page.blocks->append(ink);
    page.hasTriggeredNextPage = true;
    // An older page keeps its content in its own text and inkData and has no blocks. It must come
    // back in that form and not be converted on the way.
    NotePage older;
    older.text = u"Old"_s;
    older.inkData = u"AQ=="_s;

    const auto text = NotePage::encodePages({page, older});
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->contains(u"inkHeight"_s));
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(std::get<QList<NotePage>>(NotePage::decodePages(text)), (QList<NotePage>{page, older}));
    // No pages are encoded as no value and not as "[]", which matches decoding, where both mean
    // the same.
    EXPECT_FALSE(NotePage::encodePages({}).has_value());
}

TEST(NotePageDecoding, WritesTheTextNlohmannWritesForEveryKindOfCharacter)
{
    // The stored text stays what the JSON library writes for the same record, escapes included.
    const QString texts[] = {
        u""_s, u"plain"_s, u"quote \" and \\ backslash"_s, u"controls \b\f\n\r\t \x01\x1f end"_s,
        u"del \x7f, é, 中文, 😀"_s, QString(QChar(0xD83D)) + u"lone high"_s, u"lone low"_s + QChar(0xDE00),
        QString(QChar(u'\0')) + u"nul"_s,
    };
    for (const QString& value : texts) {
        NotePage page = NotePage::make(-7, PaperStyle::dotted);
        page.text = value;
        page.textRTF = value;
        page.blocks->first().text = value;
        NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
        ink.inkData = value;
        page.blocks->append(ink);
        NotePage older;
        older.inkData = value;
        older.hasTriggeredNextPage = true;

        const auto id = [](const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString(); };
        const std::string utf8 = value.toStdString();
        using Json = nlohmann::ordered_json;
        // An ordered_json keeps the keys in the order given, so this also fixes the order of keys
        // in the stored text. Values that are not set have no key at all, as with inkData here,
        // whereas text is written even when it is empty.
        Json first = {{"id", id(page.id)}, {"order", -7}, {"paperStyle", "dotted"}, {"textRTF", utf8}, {"text", utf8},
                      {"hasTriggeredNextPage", false}};
        first["blocks"] = Json::array({Json{{"id", id(page.blocks->at(0).id)}, {"kind", "text"}, {"text", utf8}},
                                       Json{{"id", id(ink.id)}, {"kind", "ink"}, {"text", ""}, {"inkData", utf8}}});
        const Json second = {{"id", id(older.id)}, {"order", 0}, {"paperStyle", "clean"}, {"text", ""}, {"inkData", utf8},
                             {"hasTriggeredNextPage", true}};
        const Json expected = Json::array({first, second});
        // The dump is compact and leaves characters beyond ASCII unescaped; the replace handler
        // stands for ill-formed bytes where the library would otherwise throw.
        EXPECT_EQ(NotePage::encodePages({page, older}),
                  QString::fromStdString(expected.dump(-1, ' ', false, Json::error_handler_t::replace)))
            << utf8;
    }
}

// Each page's UTF-8 without the text: together the text's UTF-8, a kept page's being its stored
// bytes themselves, whatever characters the pages hold; the text made of them, whole or streamed,
// is the one encoding gives, also of kept bytes that are not UTF-8.
TEST(NotePageDecoding, EachPagesUtf8MakesTheTextEncodingGives)
{
    QList<NotePage> pages;
    for (const QString& text : {u"plain"_s, u"é, 中文, 😀 and \"quotes\""_s, QString(QChar(0xD83D)) + u"lone"_s, u"ascii again"_s}) {
        NotePage page = NotePage::make(pages.size(), PaperStyle::lined);
        page.blocks->first().text = text;
        NotePage::plainText(page);
        pages.append(page);
    }
    // The stored forms: the same pages as written earlier, with another text each.
    QList<NotePage> earlier = pages;
    // The stored form differs from the current page, so the output shows which of the two was used
    // for each page.
    for (NotePage& page : earlier)
        page.blocks->first().text += u" (stored é)"_s;
    const QByteArray storedUtf8 = NotePage::encodePages(earlier)->toUtf8();
    // These are views into storedUtf8, not copies, so that array has to stay alive and unchanged
    // for as long as they are used.
    const QList<QByteArrayView> storedPages = *NotePage::pageElements(storedUtf8);
    QByteArray notUtf8 = storedPages[1].toByteArray();
    // The byte 0xFF does not occur in UTF-8, and 0xC3 announces a second byte that the following
    // "r" cannot be. The text around them stays valid JSON in structure.
    notUtf8.replace("stored", "st\xff\xc3red");

    const struct {
        const char* name;
        QList<bool> kept;
        bool keptNotUtf8 = false; // the second page's stored bytes hold bytes that are not UTF-8
    } cases[] = {
        {"none kept", {false, false, false, false}},
        {"all kept", {true, true, true, true}},
        {"some kept", {true, false, true, false}},
        {"the others", {false, true, false, true}},
        {"kept bytes not UTF-8", {true, true, false, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers for a page index with its stored bytes, or with an empty view, which means that
        // the page has to be written anew.
        const NotePage::StoredForm stored = [&](qsizetype p) {
            if (!c.kept[p])
                return QByteArrayView();
            return p == 1 && c.keptNotUtf8 ? QByteArrayView(notUtf8) : storedPages[p];
        };
        const std::optional<NotePage::Encoded> encoded = NotePage::encodePagesUtf8(pages, stored);
        ASSERT_TRUE(encoded);
        const std::optional<QString> text = NotePage::encodePages(pages, stored);
        ASSERT_TRUE(text);
        QByteArray joined = "[";
        for (qsizetype p = 0; p < encoded->pagesUtf8.size(); ++p) {
            joined += (p ? "," : "") + encoded->pagesUtf8[p].toByteArray();
            if (c.kept[p]) {
                // Compares addresses and not contents: a kept page must be the stored bytes
                // themselves, without a copy.
                EXPECT_EQ(encoded->pagesUtf8[p].data(), stored(p).data()) << "page " << p;
            }
        }
        EXPECT_EQ(QString::fromUtf8(joined + "]"), *text);
        // Buffers are made just for the pages written anew, so "some kept" with two pages kept and
        // two not gives two of them.
        EXPECT_EQ(encoded->written.size(), c.kept.count(false));

        // The views come together with the buffers they point into. The stored arrays are added to
        // the written ones because kept pages point there.
        const NotePagesUtf8 handed(encoded->pagesUtf8, encoded->written + QList<QByteArray>{storedUtf8, notUtf8});
        EXPECT_EQ(handed.text(), text);
        QByteArray streamed;
        handed.forEachUtf8Piece([&](QByteArrayView piece) { streamed += piece; });
        // The expected bytes are the text encoded again. The case with ill-formed bytes therefore
        // demands that streaming replaces them in the same way as the conversion to a string does.
        EXPECT_EQ(streamed, text->toUtf8());
    }
    EXPECT_FALSE(NotePage::encodePagesUtf8({}, {}));
    EXPECT_FALSE(NotePagesUtf8().text());
}

TEST(NotePageDecoding, AnyValueOfTheWrongTypeMakesTheWholeTextUnreadable)
{
    // Each key of a page and of a block, given a value of another JSON type; the rest of the
    // text is a good page, so only that one value decides.
    const char* const pageValues[] = {
        R"("id":7)", R"("id":"1234")", R"("id":"{00000000-0000-0000-0000-000000000001}")", R"("order":1.5)",
        R"("order":"1")", R"("order":true)", R"("paperStyle":1)", R"("paperStyle":"")", R"("textRTF":1)",
        R"("text":[])", R"("inkData":{})", R"("hasTriggeredNextPage":"true")", R"("hasTriggeredNextPage":1)",
        R"("blocks":{})", R"("blocks":["text"])",
    };
    const char* const blockValues[] = {
        R"("id":false)", R"("kind":1)", R"("kind":"Ink")", R"("kind":"")", R"("textRTF":[])", R"("text":3)",
        R"("inkData":1.0)",
    };
    const QString goodPage = uR"({"id":"6B1C1F3E-2A0B-4D7F-9C2E-1B5A3C4D5E6F","blocks":[{"kind":"ink"}]})"_s;
    // Read alone first: if the good page itself failed, every check below would pass without the
    // bad value having any part in it.
    ASSERT_TRUE(std::holds_alternative<QList<NotePage>>(NotePage::decodePages(u"["_s + goodPage + u"]"_s)));
    // The bad page comes second, after one that reads well, so a good start must not rescue the
    // text. The braced id is worth noting: QUuid itself would accept that form, but the page
    // format does not.
    for (const char* value : pageValues) {
        const QString text = u"["_s + goodPage + u",{"_s + QString::fromUtf8(value) + u"}]"_s;
        EXPECT_EQ(outcomeOf(NotePage::decodePages(text)), Outcome::unreadable) << value;
    }
    for (const char* value : blockValues) {
        const QString text = u"["_s + goodPage + u",{\"blocks\":[{},{"_s + QString::fromUtf8(value) + u"}]}]"_s;
        EXPECT_EQ(outcomeOf(NotePage::decodePages(text)), Outcome::unreadable) << value;
    }
    // Lower-case ids read; ids are written in upper case.
    const auto pages = NotePage::decodePages(u"[{\"id\":\"6b1c1f3e-2a0b-4d7f-9c2e-1b5a3c4d5e6f\"}]"_s);
    ASSERT_TRUE(std::holds_alternative<QList<NotePage>>(pages));
    EXPECT_TRUE(NotePage::encodePages(std::get<QList<NotePage>>(pages))->contains(u"6B1C1F3E-2A0B-4D7F-9C2E-1B5A3C4D5E6F"_s));
}

TEST(NotePageResolving, OlderPagesBecomeBlocksAndStoredBlocksStay)
{
    NotePage older;
    older.text = u"Typed"_s;
    older.inkData = u"AQ=="_s;
    NotePage rtfOnly;
    rtfOnly.textRTF = QString();
    NotePage emptyList;
    emptyList.blocks = QList<NoteBlock>{};

    // The older text becomes a text block and the older inkData an ink block after it. The page's
    // own fields stay filled, so nothing is lost for a reader that looks there.
    const NotePage a = NotePage::resolvedBlocks(older);
    ASSERT_EQ(a.blocks->size(), 2);
    EXPECT_EQ(a.blocks->at(0).text, u"Typed"_s);
    EXPECT_EQ(a.blocks->at(1).kind, NoteBlockKind::ink);
    EXPECT_EQ(a.blocks->at(1).inkData, u"AQ=="_s);
    EXPECT_EQ(a.text, u"Typed"_s); // the older fields stay

    const NotePage b = NotePage::resolvedBlocks(rtfOnly);
    ASSERT_EQ(b.blocks->size(), 1);
    EXPECT_EQ(b.blocks->at(0).textRTF, QString());

    // A block list that is present but empty is treated like a missing one and gets a text block
    // to type into.
    EXPECT_EQ(NotePage::resolvedBlocks(emptyList).blocks->size(), 1);
    const NotePage stored = NotePage::make(0, PaperStyle::lined);
    // Pages that already have blocks come back unchanged, ids included, so resolving a page twice
    // does no harm.
    EXPECT_EQ(NotePage::resolvedBlocks(stored), stored);
}

TEST(PaperStyles, ReadOnlyTheirExactRawValues)
{
    EXPECT_EQ(paperStyleFromRawValue(u"dotted"_s), PaperStyle::dotted);
    EXPECT_FALSE(paperStyleFromRawValue(u"Dotted"_s).has_value());
    EXPECT_FALSE(paperStyleFromRawValue(QString()).has_value());
    // Each style must survive the way to its raw value and back. The list is written out by hand,
    // so a new style has to be added here to be covered.
    for (const PaperStyle style : {PaperStyle::clean, PaperStyle::lined, PaperStyle::dotted, PaperStyle::grid})
        EXPECT_EQ(paperStyleFromRawValue(rawValue(style)), style);
}

} // namespace
} // namespace wyvra
