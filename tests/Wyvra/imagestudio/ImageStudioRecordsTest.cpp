/*
 * Checks how the image index is turned into JSON and back, and the ordering, de-duplicating and
 * file-name rules that go with it. The decoding tests start from one complete document and change
 * a single spot in it, so a refusal can be put down to that spot. Where a document decodes, the
 * tests look at the fields or encode the result again and compare bytes. No files or store are
 * involved.
 */
#include "Wyvra/imagestudio/ImageStudioRecords.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using namespace ImageStudioRecords;

// The letters of the id are upper-case because encode writes them so; a lower-case id would be
// read but would not come back byte for byte.
constexpr auto sessionJson = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"Cats","createdAt":"2025-03-01T09:30:05Z","updatedAt":"2025-03-01T10:00:00Z"})";

// Wraps one image object in an otherwise valid document. There is no tombstones key, which matches
// what encode writes for an empty list, so a decoded document can be compared with its source.
QByteArray withImage(const QByteArray& imageObject)
{
    return R"({"sessions":[)" + QByteArray(sessionJson) + R"(],"images":[)" + imageObject + "]}";
}

// Every optional field is filled, and the keys stand in the order encode writes them. Moving a key
// or adding a space here breaks the byte comparison in the first test, even though the document
// would still decode.
constexpr auto fullImage = R"({"id":"11111111-2222-3333-4444-555555555555","sessionId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","prompt":"a cat","enhancedPrompt":"a fluffy cat","imagePath":"A.png","thumbPath":"A_thumb.jpg","source":"onDevice","width":512,"height":768,"createdAt":"2025-03-01T09:30:05Z","uploadedAt":"2025-03-01T09:31:00Z","referencePaths":["A_ref0.jpg","A_ref2.jpg"]})";

TEST(ImageStudioRecords, EveryFieldTravelsThroughTheFileInWritingOrder)
{
    const std::optional<ImageStudioIndex> decoded = decode(withImage(fullImage));
    ASSERT_TRUE(decoded);
    // Stops the test before first() is called, which must not happen on an empty list.
    ASSERT_EQ(decoded->images.size(), 1);
    const GeneratedImage& image = decoded->images.first();
    EXPECT_EQ(image.id, QUuid(u"11111111-2222-3333-4444-555555555555"_s));
    EXPECT_EQ(image.prompt, u"a cat"_s);
    EXPECT_EQ(image.enhancedPrompt, u"a fluffy cat"_s);
    EXPECT_EQ(image.source, GeneratedImage::Source::onDevice);
    EXPECT_EQ(image.width, 512);
    EXPECT_EQ(image.uploadedAt, QDateTime(QDate(2025, 3, 1), QTime(9, 31), Qt::UTC));
    EXPECT_EQ(image.referencePaths, (QStringList{u"A_ref0.jpg"_s, u"A_ref2.jpg"_s}));
    EXPECT_EQ(decoded->sessions.first().title, u"Cats"_s);
    // Written back compactly, keys in their order, byte for byte.
    EXPECT_EQ(encode(*decoded), withImage(fullImage));
}

// An optional without a value leaves no trace in the file, neither its key nor a null. Reading has
// to give back an empty optional from the missing key.
TEST(ImageStudioRecords, AbsentOptionalsAreLeftOutAndReadBackAbsent)
{
    GeneratedImage image;
    image.id = QUuid::createUuid();
    image.sessionId = QUuid::createUuid();
    image.imagePath = image.thumbPath = u"x.jpg"_s;
    image.createdAt = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 5, 750), Qt::UTC);
    // The image names a session that the index does not list. It still decodes below, so decode
    // does not check session ids against the sessions.
    const QByteArray bytes = encode(ImageStudioIndex{{}, {image}, {}});
    EXPECT_FALSE(bytes.contains("enhancedPrompt"));
    EXPECT_FALSE(bytes.contains("uploadedAt"));
    EXPECT_FALSE(bytes.contains("referencePaths"));
    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_FALSE(bytes.contains("tombstones"));
    EXPECT_TRUE(bytes.contains(uuidText(image.id).toLatin1())) << "UUIDs are written upper-case";
    const std::optional<ImageStudioIndex> back = decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->images.first().enhancedPrompt, std::nullopt);
    EXPECT_EQ(back->images.first().referencePaths, std::nullopt);
    // Whole seconds only: 09:30:05.750 comes back as 09:30:05.
    EXPECT_EQ(back->images.first().createdAt, QDateTime(QDate(2025, 3, 1), QTime(9, 30, 5), Qt::UTC));
}

struct DecodeCase {
    const char* name;
    QByteArray document;
    bool decodes;
};

// Changes the image object alone, since the session is added afterwards. QByteArray::replace does
// nothing when the text is not found, so a misspelt pattern would test the unchanged, valid
// document. Both arguments end at their first zero byte.
QByteArray replaced(const char* from, const char* to)
{
    return withImage(QByteArray(fullImage).replace(from, to));
}

// One bad field refuses the whole document; no image is skipped and no default is put in. Optional
// fields may be null or absent, but a value of the wrong type is still an error.
TEST(ImageStudioRecords, DecodingIsAllOrNothing)
{
    // The full-width digit is split from "025" because a hex escape in C++ takes in all hex digits
    // that follow it. Its three bytes replace one, so that date has 20 characters but 22 bytes.
    const DecodeCase cases[] = {
        {"empty lists", R"({"sessions":[],"images":[]})", true},
        {"no images key", R"({"sessions":[]})", false},
        {"no sessions key", R"({"images":[]})", false},
        {"not an object", "[]", false},
        {"not JSON", "{\"sessions\":", false},
        {"unknown keys ignored", R"({"sessions":[],"images":[],"likes":3})", true},
        {"lower-case uuid read", replaced("11111111-2222-3333-4444-555555555555", "abcdef01-2222-3333-4444-555555555555"), true},
        {"uuid in braces", replaced("\"11111111-2222-3333-4444-555555555555\"", "\"{11111111-2222-3333-4444-555555555555}\""), false},
        {"malformed uuid", replaced("11111111-2222", "11111111x2222"), false},
        {"source on_device", replaced("\"onDevice\"", "\"on_device\""), false},
        {"source cloud", replaced("\"onDevice\"", "\"cloud\""), true},
        {"width as text", replaced("\"width\":512", "\"width\":\"512\""), false},
        {"width fractional", replaced("\"width\":512", "\"width\":512.5"), false},
        {"prompt missing", replaced("\"prompt\":\"a cat\",", ""), false},
        {"prompt null", replaced("\"prompt\":\"a cat\"", "\"prompt\":null"), false},
        {"enhanced prompt null", replaced("\"enhancedPrompt\":\"a fluffy cat\"", "\"enhancedPrompt\":null"), true},
        {"enhanced prompt number", replaced("\"enhancedPrompt\":\"a fluffy cat\"", "\"enhancedPrompt\":3"), false},
        {"date with fraction", replaced("\"createdAt\":\"2025-03-01T09:30:05Z\"", "\"createdAt\":\"2025-03-01T09:30:05.5Z\""), false},
        {"date with offset", replaced("\"createdAt\":\"2025-03-01T09:30:05Z\"", "\"createdAt\":\"2025-03-01T09:30:05+01:00\""), false},
        // Ids and dates are read from the UTF-8 bytes: a character of several bytes changes the
        // length in bytes, not in characters, and is refused either way.
        {"date with a non-ASCII digit", replaced("\"createdAt\":\"2025", "\"createdAt\":\"\xef\xbc\x92" "025"), false},
        {"date of 20 bytes with a non-ASCII letter", replaced("\"createdAt\":\"2025-03-01T09:30:05Z\"", "\"createdAt\":\"2025-03-01T09:30:5\xc3\xa9\""), false},
        {"uuid with a non-ASCII letter", replaced("11111111-2222", "1111111\xc3\xa9-2222"), false},
        {"uuid of 36 bytes with a non-ASCII letter", replaced("11111111-2222", "111111\xc3\xa9-2222"), false},
        {"impossible date", replaced("\"createdAt\":\"2025-03-01T09:30:05Z\"", "\"createdAt\":\"2025-02-30T09:30:05Z\""), false},
        {"references null", replaced("[\"A_ref0.jpg\",\"A_ref2.jpg\"]", "null"), true},
        {"references not strings", replaced("[\"A_ref0.jpg\",\"A_ref2.jpg\"]", "[1]"), false},
        {"session title number", withImage(fullImage).replace("\"Cats\"", "7"), false},
        {"tombstone", R"({"sessions":[],"images":[],"tombstones":[{"id":"11111111-2222-3333-4444-555555555555","kind":"image","sent":false}]})", true},
        {"tombstone of unknown kind", R"({"sessions":[],"images":[],"tombstones":[{"id":"11111111-2222-3333-4444-555555555555","kind":"note","sent":false}]})", false},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(decode(c.document).has_value(), c.decodes) << c.name;
}

TEST(ImageStudioRecords, TheFastReaderDecodesAsTheReferenceReaderDoes)
{
    // The index is read with simdjson and, where it refuses or may tell numbers apart otherwise,
    // with nlohmann as before: each document decodes, or fails, as it always did.
    const QByteArray deep = QByteArray(2000, '[') + QByteArray(2000, ']');
    // The width is compared just for documents that decode, so the refused rows carry 0 as a
    // filler.
    struct Case {
        const char* name;
        QByteArray document;
        bool decodes;
        int width;
    };
    // The 2000 nested arrays go past simdjson's default depth limit of 1024, and the long number
    // past 64 bits. Both sit under an unknown key, so they must not cost the document its known
    // fields. As the width itself, the same number is refused.
    const Case cases[] = {
        {"plain", withImage(fullImage), true, 512},
        {"a number beyond 64 bits under an unknown key", replaced("\"width\"", "\"likes\":123456789012345678901234567890,\"width\""), true, 512},
        {"nesting past simdjson's depth under an unknown key", replaced("\"width\"", ("\"likes\":" + deep + ",\"width\"").constData()), true, 512},
        {"negative zero width", replaced("\"width\":512", "\"width\":-0"), true, 0},
        {"width with a fraction of zero", replaced("\"width\":512", "\"width\":512.0"), false, 0},
        {"width with an exponent", replaced("\"width\":512", "\"width\":5e2"), false, 0},
        {"width beyond 64 bits", replaced("\"width\":512", "\"width\":123456789012345678901234567890"), false, 0},
        {"a key given twice: the last one holds", replaced("\"width\":512", "\"width\":1,\"width\":7"), true, 7},
        {"an unknown key holding an object", replaced("\"width\"", "\"extra\":{\"a\":[1,2.5,null,true]},\"width\""), true, 512},
        {"a byte-order mark first", "\xef\xbb\xbf" + withImage(fullImage), true, 512},
        {"text after the document", withImage(fullImage) + "x", false, 0},
        {"invalid UTF-8 in a prompt", replaced("a cat", "a \xff cat"), false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<ImageStudioIndex> decoded = decode(c.document);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
        // Both conditions are needed: after a failed expectation the optional may be empty, and
        // the lines below dereference it.
        if (decoded && c.decodes) {
            ASSERT_EQ(decoded->images.size(), 1) << c.name;
            EXPECT_EQ(decoded->images.first().width, c.width) << c.name;
            // Encodes the result against a plain document with the same width. This shows that
            // nothing of the odd input is carried along: a width of -0 is written as 0, and the
            // unknown keys are gone.
            EXPECT_EQ(encode(*decoded), encode(*decode(withImage(fullImage).replace("\"width\":512", "\"width\":" + QByteArray::number(c.width))))) << c.name;
        }
    }
}

// A null list and an empty one are different values in memory, so code that reads referencePaths
// has to handle both.
TEST(ImageStudioRecords, NullAndEmptyReferencesDiffer)
{
    const auto nulled = decode(replaced("[\"A_ref0.jpg\",\"A_ref2.jpg\"]", "null"));
    const auto empty = decode(replaced("[\"A_ref0.jpg\",\"A_ref2.jpg\"]", "[]"));
    ASSERT_TRUE(nulled && empty);
    EXPECT_EQ(nulled->images.first().referencePaths, std::nullopt);
    EXPECT_EQ(empty->images.first().referencePaths, QStringList());
}

TEST(ImageStudioRecords, OrdersAreStableAndTheFirstIdWins)
{
    auto session = [](int n, qint64 seconds) {
        return ImageSession{QUuid::createUuid(), QString::number(n), QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC),
                            QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)};
    };
    // Sessions 1 and 3 share the time 10. Newest first gives 4 (30), then 2 (20), and the tie
    // keeps its given order, 1 before 3.
    QList<ImageSession> sessions{session(1, 10), session(2, 20), session(3, 10), session(4, 30)};
    sortSessions(sessions);
    QStringList order;
    for (const ImageSession& s : sessions)
        order << s.title;
    EXPECT_EQ(order, (QStringList{u"4"_s, u"2"_s, u"1"_s, u"3"_s}));

    GeneratedImage a, b, c;
    // Images a and c share an id, and all three get the same time below. A stable sort leaves A,
    // B, C, and deduplicated then keeps A and drops C, so the order of the list decides which copy
    // survives.
    a.id = c.id = QUuid::createUuid();
    b.id = QUuid::createUuid();
    a.prompt = u"A"_s;
    b.prompt = u"B"_s;
    c.prompt = u"C"_s;
    a.createdAt = b.createdAt = c.createdAt = QDateTime::fromSecsSinceEpoch(5, Qt::UTC);
    QList<GeneratedImage> images{a, b, c};
    sortImages(images);
    EXPECT_EQ(images[0].prompt, u"A"_s);
    EXPECT_EQ(images[2].prompt, u"C"_s);
    const QList<GeneratedImage> kept = deduplicated(images);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].prompt, u"A"_s);
    EXPECT_EQ(kept[1].prompt, u"B"_s);
}

TEST(ImageStudioRecords, OnlyBareNamesAreFileNames)
{
    // Refused are the empty name, the two directory names and anything here with a slash. Leading
    // dots alone are no reason to refuse, as ".hidden" and "..x" show.
    for (const char* bad : {"", ".", "..", "../x.jpg", "a/b.jpg", "/etc/passwd"})
        EXPECT_FALSE(isBareFileName(QString::fromLatin1(bad))) << bad;
    for (const char* good : {"A.jpg", ".hidden", "A_thumb.jpg", "..x"})
        EXPECT_TRUE(isBareFileName(QString::fromLatin1(good))) << good;
}

} // namespace
} // namespace wyvra
