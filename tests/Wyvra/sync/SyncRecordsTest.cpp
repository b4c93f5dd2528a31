#include "Wyvra/sync/SyncRecords.h"
#include "Wyvra/sync/SyncRequests.h"

#include "platform/json/Json.h"
#include "tests/support/MalformedJson.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::LibrarySync {
namespace {

const QByteArray minimal = R"({"title":"T","body":"B","format":"plain","createdAt":"c","updatedAt":"u"})";

TEST(SyncWireRecords, EnvelopesDecodeWholeOrNotAtAll)
{
    struct Case {
        QByteArray body;
        bool decodes;
    };
    const std::vector<Case> cases{
        {R"({"documents":[]})", true},
        {R"({})", false},
        {R"({"documents":null})", false},
        {R"({"documents":[)" + minimal + "]}", true},
        {R"({"documents":[)" + minimal + R"(,{"title":"T","body":"B","format":"plain","createdAt":"c"}]})", false},
        {R"({"documents":[{"body":"B","format":"plain","createdAt":"c","updatedAt":"u"}]})", false},
        {R"({"documents":[{"title":null,"body":"B","format":"plain","createdAt":"c","updatedAt":"u"}]})", false},
        {R"({"documents":[{"title":"T","body":"B","format":"plain","createdAt":"c","updatedAt":"u","inkRev":"3"}]})", false},
        {R"({"documents":[{"title":"T","body":"B","format":"plain","createdAt":"c","updatedAt":"u","canvasHeight":"1"}]})", false},
        {R"({"documents":[{"title":"T","body":"B","format":"plain","createdAt":"c","updatedAt":"u","inkRev":1.5}]})", false},
        {R"({"documents":[],"more":[1,2]})", true},
        {"not json", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::decode<DocumentsEnvelope>(c.body).ok(), c.decodes) << c.body.toStdString();

    EXPECT_TRUE(json::decode<DocumentEnvelope>("{\"document\":" + minimal + ",\"extra\":true}").ok());
    EXPECT_FALSE(json::decode<StickersEnvelope>(R"({"stickers":[{"clientUuid":"x"}]})").ok());
    EXPECT_TRUE(json::decode<StickersEnvelope>(R"({"stickers":[{"createdAt":"c","imageUrl":null}]})").ok());
}

// The fast reading of the document list against the record coder it stands in for: the same
// records from the same bytes, and a failure wherever that fails.
TEST(SyncWireRecords, DocumentListReadsAsTheRecordCoderReadsIt)
{
    const QByteArray whole =
        R"({"clientUuid":"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e","title":"Tîtle \"q\" \u00e9 \ud83d\ude00","body":"<p>a&amp;b</p>\n",)"
        R"("format":"rich","type":"sketch","createdAt":"2024-05-01T10:20:30Z","updatedAt":"2024-05-01T10:20:30.5Z",)"
        R"("inkRev":12,"inkUpdatedAt":"2024-05-01T10:20:31Z","canvasHeight":1024.25,"ink":"{\"format\":\"wyvra-ink\"}"})";
    auto list = [](const QByteArray& elements) { return R"({"documents":[)" + elements + "]}"; };
    auto withField = [](const QByteArray& field) {
        return R"({"documents":[{"title":"T","body":"B","format":"plain","createdAt":"c","updatedAt":"u",)" + field + "}]}";
    };
    QList<QByteArray> bodies{
        R"({"documents":[]})",
        R"({})",
        R"({"documents":null})",
        R"({"documents":{}})",
        R"({"documents":"x"})",
        R"([])",
        R"("documents")",
        "",
        "   ",
        list(minimal),
        list(whole),
        list(whole + "," + minimal + "," + whole),
        list(minimal + ",null"),
        list(minimal + ",3"),
        list("[]"),
        // Missing, null and mistyped fields, required and optional.
        list(R"({"body":"B","format":"plain","createdAt":"c","updatedAt":"u"})"),
        list(R"({"title":"T","body":"B","createdAt":"c","updatedAt":"u"})"),
        list(R"({"title":"T","body":"B","format":"plain","updatedAt":"u"})"),
        list(R"({"title":"T","body":"B","format":"plain","createdAt":"c"})"),
        withField(R"("title":null)"),
        withField(R"("clientUuid":null,"type":null,"inkRev":null,"inkUpdatedAt":null,"canvasHeight":null,"ink":null)"),
        withField(R"("clientUuid":7)"),
        withField(R"("type":["note"])"),
        withField(R"("ink":{})"),
        withField(R"("inkUpdatedAt":false)"),
        withField(R"("body":1)"),
        // Numbers at and past the edges of what each field holds.
        withField(R"("inkRev":3.0)"),
        withField(R"("inkRev":-0)"),
        withField(R"("inkRev":1e2)"),
        withField(R"("inkRev":1.5)"),
        withField(R"("inkRev":"3")"),
        withField(R"("inkRev":true)"),
        withField(R"("inkRev":9223372036854775807)"),
        withField(R"("inkRev":-9223372036854775808)"),
        withField(R"("inkRev":9223372036854775808)"),
        withField(R"("inkRev":18446744073709551616)"),
        withField(R"("inkRev":9.3e18)"),
        withField(R"("inkRev":-9.3e18)"),
        withField(R"("canvasHeight":1)"),
        withField(R"("canvasHeight":-2.5e-3)"),
        withField(R"("canvasHeight":18446744073709551615)"),
        withField(R"("canvasHeight":1e308)"),
        withField(R"("canvasHeight":1e400)"),
        withField(R"("canvasHeight":"1")"),
        // Repeated keys (the last one counts), escaped keys, unknown keys of every kind.
        withField(R"("title":"second")"),
        withField(R"("inkRev":1,"inkRev":null)"),
        withField(R"("inkRev":1,"inkRev":"x")"),
        R"({"documents":[],"documents":[)" + minimal + "]}",
        R"({"documents":[)" + minimal + R"(],"documents":null})",
        withField(R"("titl\u0065":"escaped key")"),
        withField(R"("Title":"other case","created_at":"x")"),
        withField(R"("extra":{"a":[1,2,{"b":null}]},"more":-1e300,"n":12345678901234567890123)"),
        withField(R"("extra":")" + QByteArray("\xff\xfe") + "\""),
        withField(R"("title":"\ud800")"),
        withField(R"("title":"\udc00\ud800")"),
        withField("\"title\":\"a\tb\""),
        withField(QByteArray("\"title\":\"a\0b\"", 12)),
        withField(R"("title":"a\u0000b")"),
        // Texts made into the list's shared block: byte-order marks, empty texts, words that are
        // usually shared (and near them), long texts, and many documents at once.
        withField(R"("title":"\ufeffmark","ink":"\ufeff")"),
        withField("\"title\":\"\xef\xbb\xbfraw mark\""),
        R"({"documents":[{"title":"","body":"","format":"","createdAt":"","updatedAt":"","type":"","ink":"","clientUuid":""}]})",
        R"({"documents":[{"title":"T","body":"B","format":"rich","createdAt":"c","updatedAt":"u","type":"notebook"},)"
        R"({"title":"T","body":"B","format":"Plain","createdAt":"c","updatedAt":"u","type":"sketches"},)"
        R"({"title":"T","body":"B","format":"plai","createdAt":"c","updatedAt":"u","type":"Note"}]})",
        withField(R"("type":1)"),
        withField(R"("format":null)"),
        list(whole + "," + QByteArray(whole).replace("Tîtle", QByteArray(5000, 'x')) + "," + minimal),
        list(QList<QByteArray>(300, whole).join(',')),
        // Around the value: space, a byte-order mark, trailing bytes, a second value.
        "\n  " + list(minimal) + " \r\n",
        "\xef\xbb\xbf" + list(minimal),
        list(minimal) + " x",
        list(minimal) + list(minimal),
        list(minimal).chopped(1),
    };
    for (const QByteArray& malformed : wyvra::testing::malformedJson())
        bodies.append(malformed);
    for (const QByteArray& body : bodies) {
        std::optional<QList<RemoteDocument>> reference;
        if (auto read = json::decode<DocumentsEnvelope>(body))
            reference = read->documents;
        EXPECT_EQ(decodeDocumentList(body), reference) << body.left(300).toStdString();
    }
    const std::optional<QList<RemoteDocument>> read = decodeDocumentList(list(whole));
    ASSERT_TRUE(read && read->size() == 1);
    EXPECT_EQ(read->front().title, u"Tîtle \"q\" é 😀"_s);
    EXPECT_EQ(read->front().inkRev, 12);
    EXPECT_EQ(read->front().canvasHeight, 1024.25);
}

// Nesting past the fast reader's depth fails however the rest reads (the reference reader slows
// down faster than the nesting grows); up to it, the list reads as the reference reads it.
TEST(SyncWireRecords, ListsNestedPastTheDepthBoundFail)
{
    const QByteArray minimal = R"({"title":"T","body":"B","format":"plain","createdAt":"c","updatedAt":"u"})";
    const auto nested = [&](int depth, const QByteArray& more) {
        return R"({"documents":[)" + minimal + R"(],"extra":)" + QByteArray(depth, '[') + QByteArray(depth, ']') + more + "}";
    };
    // Brackets (and an escaped quote) in a text, with a number that only the reference reads.
    const auto string = [](int depth) { return R"(,"s":")" + QByteArray(depth, '[') + R"(\"[","n":12345678901234567890123)"; };
    struct Case {
        const char* name;
        QByteArray body;
        bool reads;
    } cases[] = {
        {"just within", nested(1022, {}), true},
        {"within, with a number beyond 64 bits", nested(1000, R"(,"n":12345678901234567890123)"), true},
        {"brackets in a text do not count", nested(10, string(2000)), true},
        {"past the bound", nested(1100, {}), false},
        {"past the bound, with a number beyond 64 bits", nested(1100, R"(,"n":12345678901234567890123)"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QList<RemoteDocument>> read = decodeDocumentList(c.body);
        EXPECT_EQ(read.has_value(), c.reads);
        if (read) {
            EXPECT_EQ(read->size(), 1);
        }
    }
}

// The list's texts share one block: each stays whole after the list is gone, ends as a text must,
// and changes alone.
TEST(SyncWireRecords, ListTextsOutliveTheListAndChangeAlone)
{
    QByteArray body = R"({"documents":[)";
    for (int i = 0; i < 3; ++i)
        body += (i ? "," : "") + QByteArray(R"({"title":"Title )") + QByteArray::number(i)
                + R"( é😀","body":"Body","format":"plain","createdAt":"c","updatedAt":"u","clientUuid":"id"})";
    body += "]}";
    std::optional<QList<RemoteDocument>> read = decodeDocumentList(body);
    ASSERT_TRUE(read && read->size() == 3);
    QString first = read->at(0).title;
    QString second = read->at(1).title;
    const QString body0 = read->at(0).body;
    for (const QString& text : {first, second, body0})
        EXPECT_EQ(text.utf16()[text.size()], 0) << "ends with a terminator";
    (*read)[2].title.append(u" changed"_s);
    EXPECT_EQ(read->at(2).title, u"Title 2 é😀 changed"_s);
    read.reset();
    EXPECT_EQ(first, u"Title 0 é😀"_s);
    EXPECT_EQ(second, u"Title 1 é😀"_s);
    EXPECT_EQ(body0, u"Body"_s);
    first.append(u" and more than the room after it"_s);
    first[0] = u't';
    EXPECT_EQ(first, u"title 0 é😀 and more than the room after it"_s);
    EXPECT_EQ(second, u"Title 1 é😀"_s);
    EXPECT_EQ(body0, u"Body"_s);
    second.clear();
    EXPECT_EQ(body0, u"Body"_s);
}

TEST(SyncWireRecords, OptionalFieldsMissingOrNullAreAbsent)
{
    const auto read = json::decode<DocumentEnvelope>(
        R"({"document":{"title":"T","body":"B","format":"rich","createdAt":"c","updatedAt":"u","inkRev":null,"canvasHeight":1024.5,"clientUuid":"abc"}})");
    ASSERT_TRUE(read.ok()) << read.error().toStdString();
    const RemoteDocument& document = read->document;
    EXPECT_FALSE(document.inkRev);
    EXPECT_FALSE(document.ink);
    EXPECT_FALSE(document.type);
    EXPECT_EQ(document.canvasHeight, 1024.5);
    EXPECT_EQ(document.clientUuid, u"abc"_s);
    EXPECT_EQ(json::decode<DocumentEnvelope>(R"({"document":{"title":"T","body":"B","format":"f","createdAt":"c","updatedAt":"u","inkRev":7}})")
                  ->document.inkRev,
              7);
}

TEST(SyncWireRecords, DatesAreInternetDateTimesWithOrWithoutFractions)
{
    const QDateTime base(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC);
    struct Case {
        QString text;
        std::optional<QDateTime> date;
    };
    const std::vector<Case> cases{
        {u"2024-05-01T10:20:30Z"_s, base},
        {u"2024-05-01T10:20:30.5Z"_s, base.addMSecs(500)},
        {u"2024-05-01T10:20:30.123Z"_s, base.addMSecs(123)},
        {u"2024-05-01T15:50:30+05:30"_s, base},
        {u"2024-05-01T05:20:30.000-05:00"_s, base},
        {u"2024-05-01"_s, std::nullopt},
        {u"2024-05-01 10:20:30Z"_s, std::nullopt},
        {u"2024-05-01T10:20:30"_s, std::nullopt},
        {u"2024-02-30T10:20:30Z"_s, std::nullopt},
        {u"2024-05-01T25:20:30Z"_s, std::nullopt},
        {u"not a date"_s, std::nullopt},
        // Edges of the forms read by hand, and forms beside them that go the long way.
        {u"2024-05-01T10:20:30.05Z"_s, base.addMSecs(50)},
        {u"2024-05-01T10:20:30.1234Z"_s, base.addMSecs(123)},
        {u"2024-05-01T10:20:30.9999Z"_s, base.addMSecs(1000)},
        {u"2024-05-01T10:20:30.Z"_s, std::nullopt},
        {u"2024-05-01T10:20:30Z\n"_s, base},
        {u"2024-05-01T10:20:30ZZ"_s, std::nullopt},
        {u"2024-05-02T00:00:30+13:40"_s, base},
        {u"2024-05-01T10:20:30+24:00"_s, std::nullopt},
        {u"2024-05-01T10:20:30+05:60"_s, std::nullopt},
        {u"2024-05-01T10:20:60Z"_s, std::nullopt},
        {u"2024-02-29T10:20:30Z"_s, QDateTime(QDate(2024, 2, 29), QTime(10, 20, 30), Qt::UTC)},
        {u"2023-02-29T10:20:30Z"_s, std::nullopt},
        {u"1900-02-29T10:20:30Z"_s, std::nullopt},
        {u"2000-02-29T00:00:00Z"_s, QDateTime(QDate(2000, 2, 29), QTime(0, 0), Qt::UTC)},
        {u"0000-01-01T00:00:00Z"_s, std::nullopt},
        {u"0001-01-01T00:00:00Z"_s, QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)},
        {u"1969-12-31T23:59:59.999Z"_s, QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)},
        {u"2024-05-01t10:20:30Z"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncDate(c.text), c.date) << c.text.toStdString();
        EXPECT_EQ(syncMilliseconds(c.text), c.date ? std::optional<qint64>(c.date->toMSecsSinceEpoch()) : std::nullopt)
            << c.text.toStdString();
    }
    EXPECT_FALSE(syncDate(std::optional<QString>()));
}

TEST(SyncRequestIds, OnlyTheStandardUuidTextIsAnId)
{
    const QUuid id = QUuid::fromString(u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e"_s);
    EXPECT_EQ(uuidText(id), u"B7E0A6C2-6A0B-4C7E-9E1B-1F2A3B4C5D6E"_s);
    EXPECT_EQ(documentPath(id), u"/documents/by-uuid/B7E0A6C2-6A0B-4C7E-9E1B-1F2A3B4C5D6E"_s);
    EXPECT_EQ(uuidFromText(u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e"_s), id);
    EXPECT_EQ(uuidFromText(u"B7E0A6C2-6A0B-4C7E-9E1B-1F2A3B4C5D6E"_s), id);
    for (const QString& other : {u"{b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e}"_s, u"urn:uuid:b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e"_s,
                                 u"b7e0a6c26a0b4c7e9e1b1f2a3b4c5d6e"_s, u"../../auth/me"_s, u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6g"_s,
                                 u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6"_s, u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6e0"_s,
                                 u"b7e0a6c2+6a0b-4c7e-9e1b-1f2a3b4c5d6e"_s, u"b7e0a6c2-6a0b-4c7e-9e1b1-f2a3b4c5d6e"_s,
                                 u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6é"_s, u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6:"_s})
        EXPECT_FALSE(uuidFromText(other)) << other.toStdString();
    // Every digit in every place, read as QUuid reads it.
    for (const QString& text : {u"00000000-0000-0000-0000-000000000000"_s, u"ffffffff-ffff-ffff-ffff-ffffffffffff"_s,
                                u"0123456789-abcd-efAB-CDEF-0123456789ab"_s.remove(8, 2), u"FEDCBA98-7654-3210-fedc-ba9876543210"_s,
                                u"a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5"_s}) {
        ASSERT_EQ(text.size(), 36) << text.toStdString();
        EXPECT_EQ(uuidFromText(text), QUuid::fromString(text)) << text.toStdString();
    }
}

} // namespace
} // namespace wyvra::LibrarySync
