#include "Wyvra/sync/SyncRecords.h"
#include "Wyvra/sync/SyncRequests.h"

#include "platform/json/Json.h"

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(syncDate(c.text), c.date) << c.text.toStdString();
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
                                 u"b7e0a6c26a0b4c7e9e1b1f2a3b4c5d6e"_s, u"../../auth/me"_s, u"b7e0a6c2-6a0b-4c7e-9e1b-1f2a3b4c5d6g"_s})
        EXPECT_FALSE(uuidFromText(other)) << other.toStdString();
}

} // namespace
} // namespace wyvra::LibrarySync
