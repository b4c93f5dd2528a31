/*
 * Builds small ink documents in memory and checks how the codec writes them as JSON, reads them
 * back, sorts faulty texts into outcomes, fingerprints them and compares them. The helpers fill in
 * valid defaults, so a test states just the values it is about. Point lists are given in stored
 * form: whole tenths of a unit, the first absolute and the rest as differences from the point
 * before. Encoded texts are compared byte for byte, because fingerprints and the upload limit both
 * depend on the exact bytes. The later tests build on the same encoding: thinning, the size limit
 * and round trips are checked by encoding again.
 */
#include "Wyvra/ink/InkCodec.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Takes x and y as stored, in tenths and as differences, so {100, 5, 18} stands for 10.0, 10.5 and
// 12.3. Pressure and times stay unset, and a test that needs them assigns p and t afterwards.
InkStroke stroke(std::vector<qint64> x, std::vector<qint64> y, QString tool = u"pen"_s, QString color = u"#000000FF"_s,
                 double width = 2)
{
    InkStroke out;
    out.tool = tool;
    out.color = color;
    out.width = width;
    out.x = std::move(x);
    out.y = std::move(y);
    return out;
}

// Always sets the stroke list, even to an empty one, which is not the same as having no list.
// Passing nullopt for h leaves the "h" key out of the written text.
InkDocument sketch(std::vector<InkStroke> strokes, double w = 768, std::optional<double> h = 1024)
{
    InkDocument document;
    document.kind = u"sketch"_s;
    document.w = w;
    document.h = h;
    document.strokes = std::move(strokes);
    return document;
}

InkDocument notebook(std::vector<InkPage> pages, double w = 800)
{
    InkDocument document;
    document.kind = u"notebook"_s;
    document.w = w;
    document.pages = std::move(pages);
    return document;
}

// A block with nullopt has no text at all, while one with u""_s has an empty text; the tests use
// both.
InkBlock textBlock(QString id, std::optional<QString> text)
{
    InkBlock block;
    block.id = id;
    block.type = u"text"_s;
    block.text = std::move(text);
    return block;
}

InkBlock inkBlock(QString id, std::vector<InkStroke> strokes, double h = 70)
{
    InkBlock block;
    block.id = id;
    block.type = u"ink"_s;
    block.h = h;
    block.strokes = std::move(strokes);
    return block;
}

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// ---- Writing: hand-written texts -------------------------------------------------------------

TEST(InkCodecWriting, TheSketchOfTheFormatsExampleIsWrittenByteForByte)
{
    // In tenths the x values are 100, 105 and 123 (12.26 rounds up), hence 100, 5, 18; the times
    // 0, 8, 16 become 0, 8, 8. The three sizes are equal, so 2.5 becomes the width and no "p" list
    // is written.
    InkDocument document = sketch({InkCodec::makeStroke(u"pen"_s, u"#000000FF"_s, {10, 10.5, 12.26}, {20, 20, 21},
                                                        {2.5, 2.5, 2.5}, {0, 8, 16})});
    EXPECT_EQ(text(InkCodec::encode(document)),
              R"({"format":"wyvra-ink","h":1024,"kind":"sketch","strokes":[{"color":"#000000FF","t":[0,8,8],)"
              R"("tool":"pen","width":2.5,"x":[100,5,18],"y":[200,0,10]}],"v":1,"w":768})");
}

TEST(InkCodecWriting, ANotebookWritesItsPagesAndBlocksInKeyOrder)
{
    InkPage page;
    page.id = u"P1"_s;
    page.paper = u"lined"_s;
    page.blocks = {textBlock(u"B1"_s, u"H\u00e9llo \"q\" a/b\\\n\t\x01"_s), inkBlock(u"B2"_s, {})};
    EXPECT_EQ(text(InkCodec::encode(notebook({page}, 800.5))),
              "{\"format\":\"wyvra-ink\",\"kind\":\"notebook\",\"pages\":[{\"blocks\":["
              "{\"id\":\"B1\",\"text\":\"H\xC3\xA9llo \\\"q\\\" a/b\\\\\\n\\t\\u0001\",\"type\":\"text\"},"
              "{\"h\":70,\"id\":\"B2\",\"strokes\":[],\"type\":\"ink\"}],\"id\":\"P1\",\"paper\":\"lined\"}],"
              "\"v\":1,\"w\":800.5}");
}

TEST(InkCodecWriting, AStrokeWritesPressureAndTimesOnlyWhenItHasThem)
{
    // Lists that are set are written exactly as stored, even where each pressure is the neutral
    // 50; leaving those out is the work of makeStroke, not of the encoder. The second stroke has
    // neither list and so neither key.
    InkStroke withBoth = stroke({-5, 10}, {0, -3}, u"marker"_s, u"#FF000080"_s, 0.01);
    withBoth.p = std::vector<qint64>{50, 50};
    withBoth.t = std::vector<qint64>{0, 16};
    InkDocument document = sketch({withBoth, stroke({1}, {2}, u"pencil"_s)}, 20000, std::nullopt);
    EXPECT_EQ(text(InkCodec::encode(document)),
              R"({"format":"wyvra-ink","kind":"sketch","strokes":[)"
              R"({"color":"#FF000080","p":[50,50],"t":[0,16],"tool":"marker","width":0.01,"x":[-5,10],"y":[0,-3]},)"
              R"({"color":"#000000FF","tool":"pencil","width":2,"x":[1],"y":[2]}],"v":1,"w":20000})");
}

TEST(InkCodecWriting, NumbersTakeTheirShortestForm)
{
    // The digits are the fewest that still read back as the same double. The cases also fix where
    // exponents start: 1e16 and 0.00001 use one, while 9007199254740992 and 0.0001 are written out
    // in full. Moving that border would change the bytes of existing documents and with them their
    // fingerprints.
    const std::vector<std::pair<double, std::string>> cases{
        {768, "768"},       {140.5, "140.5"},  {2.35, "2.35"},       {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"}, {-3.25, "-3.25"}, {1e16, "1e+16"}, {0.00001, "1e-05"},
        {123456789.125, "123456789.125"}, {0.0001, "0.0001"}, {9007199254740992.0, "9007199254740992"}};
    for (const auto& [value, expected] : cases) {
        // Keys are written in alphabetical order, so "w" comes last and everything after it is the
        // number and the closing brace.
        const std::string written = text(InkCodec::encode(sketch({}, value, std::nullopt)));
        EXPECT_EQ(written.substr(written.find("\"w\":") + 4), expected + "}") << value;
    }
}

TEST(InkCodecWriting, ANumberThatIsNotFiniteGivesTheEmptyText)
{
    // JSON has no way to write NaN or infinity, so the whole document fails instead of one value
    // being replaced. The second check puts the bad number inside a stroke, to show that nested
    // values count too.
    EXPECT_TRUE(InkCodec::encode(sketch({}, std::nan(""))).isEmpty());
    EXPECT_TRUE(InkCodec::encode(sketch({stroke({1}, {1}, u"pen"_s, u"#000000FF"_s, INFINITY)})).isEmpty());
}

TEST(InkCodecWriting, DeltaCodedTenthsRoundHalvesAwayAndRepeatUnusableValues)
{
    // The differences are taken between values already rounded to tenths, so rounding errors do
    // not add up along a stroke. Reading back gives 12.3 for 12.26.
    EXPECT_EQ(InkCodec::deltaTenths({10.0, 10.5, 12.26}), (std::vector<qint64>{100, 5, 18}));
    EXPECT_EQ(InkCodec::values({100, 5, 18}), (std::vector<double>{10.0, 10.5, 12.3}));
    // -2.5 tenths rounds to -3 and 2.5 to 3, a difference of 6, where rounding the raw difference
    // would have given 5. NaN and 1e15 repeat the last usable value, 3, and so add 0; then 1 is 10
    // tenths, 7 further on.
    EXPECT_EQ(InkCodec::deltaTenths({-0.25, 0.25, NAN, 1e15, 1}), (std::vector<qint64>{-3, 6, 0, 0, 7}));
    // With no earlier value to repeat, an unusable first value becomes 0.
    EXPECT_EQ(InkCodec::deltaTenths({INFINITY, 2}), (std::vector<qint64>{0, 20}));
}

// ---- Reading ---------------------------------------------------------------------------------

enum class Outcome { document, newer, json, notInkFormat, wrongKind, malformedStroke };

// Turns a decode result into one value that the table below can compare. A document wins over
// everything else, then a newer version, then the three format errors. What is left must be a JSON
// error, and the check inside fails the test if that error carries no message.
Outcome outcomeOf(const InkDecodeResult& result)
{
    if (result.document)
        return Outcome::document;
    if (result.newerVersion > 0)
        return Outcome::newer;
    if (result.formatError == InkFormatError::notInkFormat)
        return Outcome::notInkFormat;
    if (result.formatError == InkFormatError::wrongKind)
        return Outcome::wrongKind;
    if (result.formatError == InkFormatError::malformedStroke)
        return Outcome::malformedStroke;
    EXPECT_FALSE(result.jsonError.isEmpty());
    return Outcome::json;
}

// Unknown keys are ignored but must still be valid JSON: a lone surrogate, broken UTF-8, a raw
// newline in a string, a leading zero or 5000 nested brackets under "extra" fail the whole text. A
// byte order mark and white space around the object are accepted.
TEST(InkCodecReading, EachFaultOfATextHasItsOwnOutcome)
{
    // Both fragments are complete headers without braces, so a case can append its own keys. The
    // last case shows that the sketch header alone, with no "strokes" key, is already a readable
    // document.
    const QByteArray s = R"("format":"wyvra-ink","v":1,"kind":"sketch","w":10)";
    const QByteArray n = R"("format":"wyvra-ink","v":1,"kind":"notebook","w":10)";
    struct Case {
        QByteArray text;
        // The kind the caller asks for, passed to decode; a text of the other kind gives
        // wrongKind.
        bool notebook;
        Outcome outcome;
    };
    // The order of the checks shows in the cases: with version 3, a wrong kind is reported before
    // the newer version, and the newer version before faults in "strokes" or "w". A missing key or
    // wrong type is a JSON error, while a width of 0 is a format error. Empty or uneven x and y
    // make a stroke malformed, but a pressure list of the wrong length is let through. 1.0 and 1e1
    // count as whole numbers, 1.5 does not. Strokes in a text block are not held to the point
    // rule.
    const std::vector<Case> cases{
        {"not json", false, Outcome::json},
        {"", false, Outcome::json},
        {"[]", false, Outcome::json},
        {"{" + s + ",\"strokes\":[]}x", false, Outcome::json},
        {R"({"v":1,"kind":"sketch","w":1})", false, Outcome::json},
        {R"({"format":"wyvra-ink","v":"1","kind":"sketch","w":1})", false, Outcome::json},
        {R"({"format":"wyvra-ink","v":1.5,"kind":"sketch","w":1})", false, Outcome::json},
        {R"({"format":null,"v":1,"kind":"sketch","w":1})", false, Outcome::json},
        {R"({"format":"wyvra-inc","v":1,"kind":"sketch","w":1})", false, Outcome::notInkFormat},
        {R"({"format":"wyvra-ink","v":0,"kind":"sketch","w":1})", false, Outcome::notInkFormat},
        {R"({"format":"wyvra-ink","v":3,"kind":"sketch","strokes":"anything","w":"x"})", false, Outcome::newer},
        {R"({"format":"wyvra-ink","v":3,"kind":"notebook"})", false, Outcome::wrongKind},
        {"{" + n + ",\"pages\":[]}", false, Outcome::wrongKind},
        {"{" + s + ",\"strokes\":[]}", true, Outcome::wrongKind},
        {R"({"format":"wyvra-ink","v":1,"kind":"sketch","w":0,"strokes":[]})", false, Outcome::notInkFormat},
        {R"({"format":"wyvra-ink","v":1,"kind":"sketch","w":-1})", false, Outcome::notInkFormat},
        {R"({"format":"wyvra-ink","v":1,"kind":"sketch","strokes":[]})", false, Outcome::json},
        {R"({"format":"wyvra-ink","v":1,"kind":"sketch","w":"10"})", false, Outcome::json},
        {"{" + s + ",\"strokes\":[{\"color\":\"#000000FF\",\"tool\":\"pen\",\"width\":1,\"x\":[],\"y\":[]}]}", false,
         Outcome::malformedStroke},
        {"{" + s + ",\"strokes\":[{\"color\":\"#000000FF\",\"tool\":\"pen\",\"width\":1,\"x\":[1,2,3],\"y\":[1,2]}]}",
         false, Outcome::malformedStroke},
        {"{" + s + ",\"strokes\":[{\"color\":\"#000000FF\",\"tool\":\"pen\",\"width\":1,\"x\":[1,2,3],\"y\":[1,2,3],"
                   "\"p\":[50,50]}]}",
         false, Outcome::document},
        {"{" + s + ",\"strokes\":[{\"color\":\"#000000FF\",\"tool\":\"pen\",\"width\":1,\"y\":[1]}]}", false,
         Outcome::json},
        {"{" + s + ",\"strokes\":[{\"color\":\"#000000FF\",\"tool\":\"pen\",\"width\":1,\"x\":[1.5],\"y\":[1]}]}", false,
         Outcome::json},
        {"{" + s + ",\"strokes\":[{\"color\":\"#000000FF\",\"tool\":\"pen\",\"width\":1,\"x\":[1.0],\"y\":[1e1]}]}", false,
         Outcome::document},
        {"{" + s + ",\"strokes\":[{\"color\":1,\"tool\":\"pen\",\"width\":1,\"x\":[1],\"y\":[1]}]}", false, Outcome::json},
        {"{" + s + ",\"strokes\":[{\"color\":\"#000000FF\",\"tool\":\"pen\",\"width\":1,\"x\":[1],\"y\":[1],\"p\":null}]}",
         false, Outcome::document},
        {"{" + s + ",\"strokes\":[null]}", false, Outcome::json},
        {"{" + s + ",\"strokes\":[],\"h\":null,\"extra\":{\"a\":[1,{\"b\":null}],\"c\":\"\\u00e9\\ud83d\\ude00\"}}", false,
         Outcome::document},
        {"{" + s + ",\"extra\":\"\\ud800\"}", false, Outcome::json},
        {"{" + s + ",\"extra\":\"\xC3\x28\"}", false, Outcome::json},
        {"{" + s + ",\"extra\":\"a\nb\"}", false, Outcome::json},
        {"{" + s + ",\"extra\":01}", false, Outcome::json},
        {"{" + s + ",\"extra\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}", false, Outcome::json},
        {"{" + n + ",\"pages\":[{\"id\":\"P\",\"blocks\":[{\"id\":\"B\"}]}]}", true, Outcome::json},
        {"{" + n + ",\"pages\":[{\"id\":\"P\"}]}", true, Outcome::json},
        {"{" + n + ",\"pages\":[{\"id\":\"P\",\"blocks\":[{\"id\":\"B\",\"type\":\"ink\",\"strokes\":[{\"color\":\"\","
                   "\"tool\":\"pen\",\"width\":1,\"x\":[],\"y\":[]}]}]}]}",
         true, Outcome::malformedStroke},
        {"{" + n + ",\"pages\":[{\"id\":\"P\",\"blocks\":[{\"id\":\"B\",\"type\":\"text\",\"strokes\":[{\"color\":\"\","
                   "\"tool\":\"pen\",\"width\":1,\"x\":[],\"y\":[]}]}]}]}",
         true, Outcome::document},
        {"\xEF\xBB\xBF {" + s + "} \n", false, Outcome::document},
    };
    for (const Case& c : cases) {
        const InkDecodeResult result = InkCodec::decode(QByteArrayView(c.text), c.notebook);
        // The text is cut to 200 bytes because the nesting case alone is over 10,000 long.
        EXPECT_EQ(outcomeOf(result), c.outcome) << c.text.left(200).toStdString();
    }
}

TEST(InkCodecReading, ANewerVersionGivesItsNumberAndNothingElse)
{
    // The stroke {} would be an error in version 1, and "v" stands before "format" here. The
    // number 3 must come out all the same, so the header is judged as a whole before the strokes
    // are.
    const auto result = InkCodec::decode(R"({"kind":"sketch","v":3,"format":"wyvra-ink","strokes":[{}]})"_ba, false);
    EXPECT_EQ(result.newerVersion, 3);
    EXPECT_FALSE(result.document);
}

TEST(InkCodecReading, WrittenDocumentsReadBackEqual)
{
    // This stroke sets every optional list, so the round trip covers p and t as well as the
    // required keys.
    InkStroke full = stroke({-5, 10, 7}, {0, -3, 2}, u"marker"_s, u"#FF000080"_s, 0.25);
    full.p = std::vector<qint64>{0, 100, 50};
    full.t = std::vector<qint64>{0, 8, 9};
    InkPage first;
    first.id = u"P1"_s;
    first.paper = u"grid"_s;
    first.blocks = {textBlock(u"B1"_s, u"a \"quoted\" \u00e9 \U0001F600 \\ / \n"_s), inkBlock(u"B2"_s, {full}, 164.5),
                    textBlock(u"B3"_s, std::nullopt)};
    // This page has neither paper nor blocks. A page without a "blocks" key is refused when read,
    // so the empty list has to be written for the page to come back.
    InkPage second;
    second.id = u"P1-2"_s;
    // The flag must match the document's kind, or decode answers wrongKind instead of a document.
    const std::vector<std::pair<InkDocument, bool>> documents{{sketch({full, stroke({1}, {1})}), false},
                                                              {sketch({}, 1, std::nullopt), false},
                                                              {notebook({first, second}, 1024.5), true},
                                                              {notebook({}), true}};
    for (const auto& [document, isNotebook] : documents) {
        const QByteArray written = InkCodec::encode(document);
        const auto read = InkCodec::decode(QByteArrayView(written), isNotebook);
        ASSERT_TRUE(read.document) << written.toStdString() << read.jsonError.toStdString();
        EXPECT_EQ(*read.document, document) << written.toStdString();
        // Writing the document that was read must give the same bytes again; otherwise a document
        // would change its fingerprint just by being loaded and saved.
        EXPECT_EQ(InkCodec::encode(*read.document), written);
    }
}

TEST(InkCodecReading, KeysInAnyOrderAndWithSpacesReadTheSame)
{
    const QByteArray canonical =
        R"({"format":"wyvra-ink","h":1024,"kind":"sketch","strokes":[{"color":"#000000FF","t":[0,8,8],"tool":"pen","width":2.5,"x":[100,5,18],"y":[200,0,10]}],"v":1,"w":768})";
    const QByteArray loose = "{ \"w\" : 768.0 , \"v\":1,\r\n\t\"strokes\" : [ { \"y\":[200, 0,10], \"x\":[ 100,5,18 ],"
                             "\"width\":25e-1,\"tool\":\"pen\",\"t\":[0,8,8],\"color\":\"#000000FF\",\"z\":true}],"
                             "\"kind\":\"sketch\",\"h\":1024,\"format\":\"wyvra-\\u0069nk\"}";
    const auto read = InkCodec::decode(QByteArrayView(loose), false);
    ASSERT_TRUE(read.document) << read.jsonError.toStdString();
    EXPECT_EQ(InkCodec::encode(*read.document), canonical);
}

// ---- Views of a document ---------------------------------------------------------------------

TEST(InkDocumentViews, AllStrokesTakesASketchsListElseTheInkBlocks)
{
    InkPage page;
    page.id = u"P"_s;
    InkBlock other = inkBlock(u"O"_s, {stroke({9}, {9})});
    // Types are matched with their case, so "Ink" is not an ink block and its stroke starting at 9
    // must not appear.
    other.type = u"Ink"_s;
    InkBlock textWithStrokes = textBlock(u"T"_s, u"x"_s);
    // Having strokes is not enough: in a text block they are passed over, so the 8 must not appear
    // either.
    textWithStrokes.strokes = std::vector<InkStroke>{stroke({8}, {8})};
    InkBlock inkWithoutList = inkBlock(u"N"_s, {});
    // An ink block with no list at all, unlike one with an empty list, must be handled too; it
    // adds nothing.
    inkWithoutList.strokes.reset();
    page.blocks = {inkBlock(u"A"_s, {stroke({1}, {1}), stroke({2}, {2})}), other, textWithStrokes, inkWithoutList,
                   inkBlock(u"B"_s, {stroke({3}, {3})})};
    // The same page twice shows that strokes come page by page in order and that repeats are kept:
    // 1, 2, 3 and again 1, 2, 3.
    InkDocument book = notebook({page, page});
    std::vector<qint64> firsts;
    for (const InkStroke* s : book.allStrokes())
        firsts.push_back(s->x.front());
    EXPECT_EQ(firsts, (std::vector<qint64>{1, 2, 3, 1, 2, 3}));

    InkDocument emptySketch = sketch({});
    // The stroke list is present but empty, and that is enough for it to be used: the ink blocks
    // of the pages are not a fallback.
    emptySketch.pages = book.pages;
    EXPECT_TRUE(emptySketch.allStrokes().empty());
}

TEST(InkDocumentViews, NotebookTextJoinsTheTextBlocksWithBlankLines)
{
    InkPage first;
    // The empty text is skipped together with its separator. Otherwise "a" and "b" would end up
    // with more than one blank line between them.
    first.blocks = {textBlock(u"1"_s, u"a"_s), textBlock(u"2"_s, u""_s), inkBlock(u"3"_s, {})};
    InkPage second;
    InkBlock other = textBlock(u"5"_s, u"not text"_s);
    // A block of another type is left out even though it has a text.
    other.type = u"note"_s;
    second.blocks = {textBlock(u"4"_s, std::nullopt), other, textBlock(u"6"_s, u"b"_s)};
    EXPECT_EQ(notebook({first, second}).notebookText(), u"a\n\nb"_s);
    // Qt treats a null and an empty QString as equal, so this asks just for no text, not for a
    // null one.
    EXPECT_EQ(sketch({}).notebookText(), QString());
}

// ---- Fingerprints, comparison and the size limit ---------------------------------------------

TEST(InkFingerprints, Sha256HexIsTheStandardDigestInLowerCase)
{
    EXPECT_EQ(InkCodec::sha256Hex(QString()), u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);
    EXPECT_EQ(InkCodec::sha256Hex(u"abc"_s), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
    // A QString is hashed as its UTF-8 bytes, not as the UTF-16 that Qt holds in memory.
    EXPECT_EQ(InkCodec::sha256Hex(u"\u00e9"_s), InkCodec::sha256Hex(QByteArrayView("\xC3\xA9")));
}

TEST(InkFingerprints, TheSameDrawingHasTheSameFingerprintEveryTime)
{
    // The same stroke as in the first writing test, so the digest covers that exact text. Any
    // change to key order, number form or rounding breaks it, and stored fingerprints would stop
    // matching.
    const InkDocument document = sketch({InkCodec::makeStroke(u"pen"_s, u"#000000FF"_s, {10, 10.5, 12.26}, {20, 20, 21},
                                                              {2.5, 2.5, 2.5}, {0, 8, 16})});
    // The SHA-256 of the format's example text, taken once with another tool: the same bytes on
    // every machine and in every run.
    EXPECT_EQ(InkCodec::fingerprint(document), u"4efc28fefcbd80ad64562ac4bb5850757c15e92aaea63c24ab98d5bdbe028173"_s);
}

TEST(InkFingerprints, ThinningKeepsPointsHalfAUnitApartAndTheLast)
{
    // The points lie at 0, 2, 4 and 6 tenths. Those at 2 and 4 are nearer than 5 tenths to the
    // kept first point and go; 6 stays. Its time is the sum of all the steps, 5 + 5 + 5 = 15, so
    // leaving points out does not shorten the stroke, and its pressure is its own 40.
    InkStroke line = stroke({0, 2, 2, 2}, {0, 0, 0, 0});
    line.p = std::vector<qint64>{10, 20, 30, 40};
    line.t = std::vector<qint64>{0, 5, 5, 5};
    const InkStroke thin = InkCodec::thinned(line);
    EXPECT_EQ(thin.x, (std::vector<qint64>{0, 6}));
    EXPECT_EQ(thin.y, (std::vector<qint64>{0, 0}));
    EXPECT_EQ(thin.p, (std::vector<qint64>{10, 40}));
    EXPECT_EQ(thin.t, (std::vector<qint64>{0, 15}));

    // Exactly 5 tenths is far enough, so nothing is dropped here.
    const InkStroke apart = stroke({0, 5, 5, 5, 5}, {0, 0, 0, 0, 0});
    EXPECT_EQ(InkCodec::thinned(apart).x, apart.x);
    // (5,0) then (2,4) are 5 apart; (6,4) is 4 from (2,4) and left out; the last always stays.
    EXPECT_EQ(InkCodec::thinned(stroke({0, 5, -3, 4, 1}, {0, 0, 4, 0, 0})).x, (std::vector<qint64>{0, 5, -3, 5}));
    // The first and last points stay however near they are, so a stroke of two points comes back
    // unchanged.
    const InkStroke two = stroke({0, 1}, {0, 1});
    EXPECT_EQ(InkCodec::thinned(two), two);
    InkStroke mismatched = line;
    // A pressure list that does not match the points cannot be thinned along with them and is left
    // as it is.
    mismatched.p = std::vector<qint64>{1, 2};
    EXPECT_EQ(InkCodec::thinned(mismatched).p, (std::vector<qint64>{1, 2}));
}

// Repeats one step, so the first point lies at (dx, dy) and the rest follow in a straight line.
// The encoded size is then easy to work out from the number of digits.
InkStroke longStroke(size_t points, qint64 dx, qint64 dy, std::optional<qint64> dt)
{
    InkStroke out = stroke(std::vector<qint64>(points, dx), std::vector<qint64>(points, dy));
    if (dt)
        out.t = std::vector<qint64>(points, *dt);
    return out;
}

TEST(InkFingerprints, TheUploadTextDropsTimesThenThinsAndElseGivesUp)
{
    // Over the limit only with its times: sent without them, not thinned.
    const InkDocument timed = sketch({longStroke(400'000, 1, 0, 1'000'000)});
    // Each time takes 8 bytes with its comma, so 400,000 of them are about 3.2 million bytes, on
    // top of 1.6 million for x and y. Together they pass the limit of 4,194,304; without the times
    // the text fits easily.
    ASSERT_GT(InkCodec::encode(timed).size(), InkCodec::sizeLimit);
    const auto untimed = InkCodec::encodeForUpload(timed);
    ASSERT_TRUE(untimed);
    InkDocument expected = timed;
    // The points are one tenth apart, so thinning would have dropped most of them. Equality with
    // the merely untimed document proves that step was not taken.
    expected.strokes->front().t.reset();
    EXPECT_EQ(*untimed, InkCodec::encode(expected));

    // Over it without times too, but dense: thinned.
    const InkDocument dense = sketch({longStroke(1'500'000, 1, 1, std::nullopt)});
    // 1.5 million points at 2 bytes each in x and in y make about 6 million bytes. A step is about
    // 1.4 tenths long, so thinning keeps every fourth point and brings that down to about 1.5
    // million.
    ASSERT_GT(InkCodec::encode(dense).size(), InkCodec::sizeLimit);
    const auto thin = InkCodec::encodeForUpload(dense);
    ASSERT_TRUE(thin);
    EXPECT_LE(thin->size(), InkCodec::sizeLimit);
    InkDocument thinned = dense;
    thinned.strokes->front() = InkCodec::thinned(thinned.strokes->front());
    EXPECT_EQ(*thin, InkCodec::encode(thinned));

    // Every point far from the last: nothing to thin, too large.
    EXPECT_FALSE(InkCodec::encodeForUpload(sketch({longStroke(400'000, 123456, 123456, std::nullopt)})));
}

TEST(InkFingerprints, TheLimitIsFourMebibytesInclusive)
{
    // A text of exactly the limit goes; one byte more does not (a stroke of far points cannot shrink).
    const QByteArray empty = InkCodec::encode(sketch({stroke({1}, {1})}, 768, std::nullopt));
    InkDocument document = sketch({stroke({1}, {1})}, 768, std::nullopt);
    InkStroke& s = document.strokes->front();
    // Each further far point adds ",123456" to x and ",0" to y: 9 bytes; the colour text pads the rest.
    const qsizetype perPoint = 9;
    const qsizetype points = (InkCodec::sizeLimit - empty.size()) / perPoint;
    // The one extra is the point already in the stroke; resize fills the new places with the given
    // values and leaves the first alone.
    s.x.resize(size_t(points) + 1, 123456);
    s.y.resize(size_t(points) + 1, 0);
    // The division rounded down, so between 0 and 8 bytes are still free.
    qsizetype gap = InkCodec::sizeLimit - InkCodec::encode(document).size();
    ASSERT_GE(gap, 0);
    // Each A is one byte in the text, and the encoder writes a colour as it stands without
    // checking its form.
    s.color += QString(gap, u'A'); // pads to the byte
    ASSERT_EQ(InkCodec::encode(document).size(), InkCodec::sizeLimit);
    EXPECT_TRUE(InkCodec::encodeForUpload(document));
    s.color += u'A';
    // There are no times to drop and the points are over 12,000 units apart, so neither way of
    // shrinking helps a text that is one byte too long.
    EXPECT_FALSE(InkCodec::encodeForUpload(document));
}

TEST(InkComparison, StrokesCompareByTheirEndsAndNotebooksByTheirWords)
{
    // The first stroke ends at (20, 22) units on a width of 768. The large sketch doubles all
    // coordinates and the width, so both are the same drawing once scaled. Three answers occur
    // below: false for no change, true for changed words, and no value when the strokes differ.
    const InkDocument small = sketch({stroke({100, 50, 50}, {200, 10, 10}), stroke({10}, {10})}, 768);
    InkDocument large = sketch({stroke({200, 100, 100}, {400, 20, 20}), stroke({20}, {20})}, 1536);
    EXPECT_EQ(InkCodec::compare(small, small), std::optional<bool>(false));
    EXPECT_EQ(InkCodec::compare(small, large), std::optional<bool>(false));
    large.strokes->front().x.back() += 30; // its end 1.5 units off at a's scale
    EXPECT_EQ(InkCodec::compare(small, large), std::nullopt);
    EXPECT_EQ(InkCodec::compare(small, sketch({stroke({1}, {1})})), std::nullopt);
    // A width of 0 gives no scale to compare at, so the strokes do not count as the same. With no
    // strokes on either side, as in the next check, the widths do not matter.
    EXPECT_FALSE(InkCodec::sameStrokes(small, sketch({stroke({100, 50, 50}, {200, 10, 10}), stroke({10}, {10})}, 0)));
    EXPECT_TRUE(InkCodec::sameStrokes(sketch({}), sketch({}, 5)));
    // The plus turns each lambda into a plain function pointer. Without it the two would have
    // different types and could not share one list.
    for (const auto recolour : {+[](InkStroke& s) { s.color = u"#FF0000FF"_s; }, +[](InkStroke& s) { s.tool = u"marker"_s; }}) {
        InkDocument other = small;
        recolour(other.strokes->front());
        EXPECT_EQ(InkCodec::compare(small, other), std::nullopt) << "a new pen or colour is a change";
    }

    auto book = [](QString words) {
        InkPage page;
        page.id = u"P"_s;
        page.blocks = {textBlock(u"T"_s, words), inkBlock(u"I"_s, {stroke({1, 1}, {1, 1})})};
        return notebook({page});
    };
    // Words are compared without regard to the white space between and around them, so extra
    // spaces and line breaks are no change.
    EXPECT_EQ(InkCodec::compare(book(u"one two\nthree"_s), book(u"one  two\n\n three "_s)), std::optional<bool>(false));
    EXPECT_EQ(InkCodec::compare(book(u"one two three"_s), book(u"one two four"_s)), std::optional<bool>(true));
    // A sketch's kind decides: words do not count.
    InkDocument a = book(u"one"_s), b = book(u"two"_s);
    // The second document is still a notebook: the kind of the first one is enough to leave the
    // words out.
    a.kind = u"sketch"_s;
    EXPECT_EQ(InkCodec::compare(a, b), std::optional<bool>(false));
}

TEST(InkIds, StableUuidsReadUuidTextsAndNameEverythingElse)
{
    const QUuid id = QUuid::fromString(u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e"_s);
    // Upper and lower case name the same id, so both spellings must give an equal UUID.
    EXPECT_EQ(InkCodec::stableUUID(u"B7E0A6C2-6A0B-4C7E-9E1B-1F2A3B4C5D6E"_s), id);
    EXPECT_EQ(InkCodec::stableUUID(u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e"_s), id);
    // Other texts take the first 16 bytes of their SHA-256, with the version and variant bits set.
    // For "abc" these are ba7816bf 8f01 cfea 4141 40de5dae2223; cfea becomes 5fea for version 5
    // and 4141 becomes 8141 for the variant.
    EXPECT_EQ(InkCodec::stableUUID(u"abc"_s), QUuid::fromString(u"ba7816bf-8f01-5fea-8141-40de5dae2223"_s));
    // A UUID with something after it is hashed as a whole, so a suffix gives a new id that is the
    // same on every run.
    EXPECT_EQ(InkCodec::stableUUID(u"B7E0A6C2-6A0B-4C7E-9E1B-1F2A3B4C5D6E/text"_s),
              QUuid::fromString(u"d0596668-d6f2-5c94-81c7-54ea76ec696f"_s));
    // Braces and other forms a lenient reader would take are names, not UUIDs.
    EXPECT_NE(InkCodec::stableUUID(u"{b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e}"_s), id);
    // Qt's name for version 5 is Sha1; here it tells the version number, although the digest
    // behind the id is SHA-256.
    EXPECT_EQ(InkCodec::stableUUID(u"B7E0A6C2-6A0B-4C7E-9E1B-1F2A3B4C5D6E-2"_s).version(), QUuid::Sha1);
}

} // namespace
} // namespace wyvra
