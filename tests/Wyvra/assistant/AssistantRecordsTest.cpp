/*
 * Checks the plain records behind a chat: messages and their ids, the message list with its
 * revision numbers, the configuration modes, and the decoding of session and message lists.
 * Backend ids become UUIDs, shared messages become transcript entries that depend on who is
 * reading, and JSON in snake or camel case becomes the same records. The message list gives every
 * message a revision that changes when the message does, so a holder of old revisions can tell
 * what to refresh.
 */
#include "Wyvra/assistant/AIConfigMode.h"
#include "Wyvra/assistant/AssistantMessage.h"
#include "Wyvra/assistant/AssistantMessageList.h"
#include "Wyvra/assistant/ChatSessionSummary.h"
#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(AssistantRecordsTest, MessageUUIDsComeFromTheLow48BitsOfTheId)
{
    // 2^48 + 1 loses its top bit and gives the same UUID as 1, so ids that far apart are not told
    // apart. -1 has every bit set, and the 48 that are kept make twelve f digits.
    struct Case {
        qint64 id;
        const char* uuid;
    };
    for (const Case& c : {Case{1, "57595652-0000-0000-0000-000000000001"},
                          Case{(qint64(1) << 48) + 1, "57595652-0000-0000-0000-000000000001"},
                          Case{255, "57595652-0000-0000-0000-0000000000ff"},
                          Case{-1, "57595652-0000-0000-0000-ffffffffffff"}}) {
        EXPECT_EQ(AssistantMessages::messageUUID(c.id), QUuid(QString::fromLatin1(c.uuid))) << c.id;
    }
}

// Each change gives new revisions to the messages it put in or changed, and only to them: the
// others keep theirs wherever they moved, and no two messages share one.
TEST(AssistantRecordsTest, AChangeToTheTranscriptRenewsTheRevisionsOfWhatItTouchedOnly)
{
    const auto message = [](const QString& content) {
        AssistantMessage m;
        m.id = QUuid::createUuid();
        m.content = content;
        return m;
    };
    const AssistantMessage added = message(u"added"_s);
    // What counts is the operation, not whether the content differs: replacing message 2 with
    // itself renews it. Removing and truncating renew nothing, since the messages that remain were
    // not touched. Assigning a plain list renews all five, even though the messages are the same.
    const struct {
        const char* name;
        std::function<void(AssistantMessageList&)> change;
        QList<int> renewed; // of the five messages at the start; -1 the added one
    } cases[] = {
        {"append", [&](AssistantMessageList& list) { list.append(added); }, {-1}},
        {"insert", [&](AssistantMessageList& list) { list.insert(1, added); }, {-1}},
        {"replace", [&](AssistantMessageList& list) { list.replace(2, list[2]); }, {2}},
        {"modify", [](AssistantMessageList& list) { list.modify(3, [](AssistantMessage& m) { m.content += u"!"_s; }); }, {3}},
        {"remove at", [](AssistantMessageList& list) { list.removeAt(1); }, {}},
        {"remove if", [](AssistantMessageList& list) {
             // The ids are read before anything is removed, because positions shift as messages
             // go.
             const QUuid second = list[1].id, fourth = list[3].id;
             EXPECT_EQ(list.removeIf([&](const AssistantMessage& m) { return m.id == second || m.id == fourth; }), 2);
         }, {}},
        {"truncate", [](AssistantMessageList& list) { list.truncate(2); }, {}},
        {"assign", [](AssistantMessageList& list) { list = list.list(); }, {0, 1, 2, 3, 4}},
        {"a copy changed", [](AssistantMessageList& list) {
             // A copy must be independent: a change to it leaves the text and revisions of the
             // original alone.
             AssistantMessageList copy = list;
             copy.modify(0, [](AssistantMessage& m) { m.content.clear(); });
         }, {}},
        {"a copy put back", [](AssistantMessageList& list) {
             // Assigning a whole message list brings its revisions along, unlike assigning a plain
             // list. Message 0 gets a new revision from the change and then its old one back,
             // together with its old text.
             const AssistantMessageList copy = list;
             list.modify(0, [](AssistantMessage& m) { m.content.clear(); });
             list = copy;
         }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AssistantMessageList list;
        for (int i = 0; i < 5; ++i)
            list.append(message(QString::number(i)));
        // Both tables are keyed by message id, because inserting or removing moves messages to
        // other positions. The added message isn't in the first table and stands as -1 in the
        // second, as it does in the lists of renewed messages.
        QHash<QUuid, quint64> before;
        QHash<QUuid, int> index;
        for (qsizetype i = 0; i < list.size(); ++i) {
            before.insert(list[i].id, list.revision(i));
            index.insert(list[i].id, int(i));
        }
        index.insert(added.id, -1);
        c.change(list);
        QSet<quint64> seen;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const quint64 revision = list.revision(i);
            EXPECT_FALSE(seen.contains(revision)) << "message " << i << " shares its revision";
            seen.insert(revision);
            const QUuid id = list[i].id;
            // A renewed revision must be above every number given out before the change, not just
            // differ from the message's own last one. Otherwise it could match the old revision of
            // another message.
            if (c.renewed.contains(index.value(id)))
                EXPECT_GT(revision, *std::max_element(before.begin(), before.end())) << "message " << i;
            else
                EXPECT_EQ(revision, before.value(id)) << "message " << i;
        }
    }
}

TEST(AssistantRecordsTest, SharedMessagesBecomeEntriesByRoleAndSender)
{
    // The role must be exactly "assistant" in lower case; "Assistant" falls back to user, and
    // "system" becomes a user entry marked as a notice. The sender's name is left out just for the
    // reader's own user messages: an assistant reply shows it even under the reader's id, and an
    // empty current user matches nobody.
    struct Case {
        QString role;
        QString userId;
        QString currentUser;
        AssistantMessage::Role expectedRole;
        bool notice;
        bool showsSender;
    };
    using R = AssistantMessage::Role;
    for (const Case& c : {Case{u"system"_s, u"9"_s, u"7"_s, R::user, true, true},
                          Case{u"Assistant"_s, u"9"_s, u"7"_s, R::user, false, true},
                          Case{u"assistant"_s, u"7"_s, u"7"_s, R::assistant, false, true},
                          Case{u"user"_s, u"7"_s, u"7"_s, R::user, false, false},
                          Case{u"user"_s, u"9"_s, u"7"_s, R::user, false, true},
                          Case{u"user"_s, u"9"_s, QString(), R::user, false, true}}) {
        SharedSessionService::Message message{12, c.role, u"Hi"_s, c.userId, u"Asha"_s, u"https://a/x.png"_s, {u"a.pdf"_s}};
        const AssistantMessage entry = AssistantMessage::fromSharedMessage(message, c.currentUser);
        SCOPED_TRACE((c.role + u" from "_s + c.userId).toStdString());
        EXPECT_EQ(entry.role, c.expectedRole);
        EXPECT_EQ(entry.isSystemNotice, c.notice);
        // The id is kept even where the name is left out.
        EXPECT_EQ(entry.senderUserId, c.userId);
        EXPECT_EQ(entry.senderName.has_value(), c.showsSender);
        EXPECT_EQ(entry.id, AssistantMessages::messageUUID(12));
        EXPECT_EQ(entry.remoteId, 12);
        EXPECT_EQ(entry.attachmentLabels, QStringList{u"a.pdf"_s});
        EXPECT_FALSE(entry.isFailedReply);
    }
}

TEST(AssistantRecordsTest, SourcesAreMadeOnlyFromTheirExactRawValues)
{
    // Each mode must survive the way to its raw value and back, so two modes sharing a raw value
    // would fail here.
    for (const AIConfigMode mode : AIConfigModes::allCases)
        EXPECT_EQ(AIConfigModes::fromRawValue(AIConfigModes::rawValue(mode)), mode);
    // Text that is no raw value gives nothing instead of some default mode, and that includes the
    // empty string.
    for (const char* text : {"WyvraAI", "image", "", "byok "})
        EXPECT_FALSE(AIConfigModes::fromRawValue(QString::fromLatin1(text))) << text;
    EXPECT_EQ(AIConfigModes::title(AIConfigMode::wyvraAI), u"Wyvra AI"_s);
    EXPECT_EQ(AIConfigModes::subtitle(AIConfigMode::inApp), u"On-device, private & offline"_s);
}

TEST(AssistantRecordsTest, KeysConvertFromSnakeCase)
{
    // A key without underscores passes unchanged, which lets camel case input through the same
    // path. Underscores at either end are kept. In MY_ROLE the first word stays MY, while ROLE
    // becomes Role.
    for (const auto& [key, expected] : {std::pair{"last_message", "lastMessage"}, std::pair{"id", "id"},
                                        std::pair{"lastMessage", "lastMessage"},
                                        std::pair{"github_review_run_id", "githubReviewRunId"},
                                        std::pair{"_private_key_", "_privateKey_"}, std::pair{"MY_ROLE", "MYRole"}})
        EXPECT_EQ(ChatSessionRecords::camelCaseKey(QString::fromLatin1(key)), QString::fromLatin1(expected)) << key;
}

TEST(AssistantRecordsTest, SessionListsDecodeInEitherCaseAndFailWhole)
{
    // The second session lacks the optional fields, and its empty title is still valid. The first
    // has a null where a value could be, which must read like an absent field.
    const QByteArray snake = R"([{"id":3,"title":"Trip","last_message":"ok","message_count":4,"is_shared":true,
        "my_role":"owner","has_github_review":null,"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"},
        {"id":4,"title":"","message_count":0,"created_at":"c","updated_at":"u"}])";
    const auto list = ChatSessionRecords::decodeSummaries(snake);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->at(0).lastMessage, u"ok"_s);
    EXPECT_EQ(list->at(0).myRole, u"owner"_s);
    EXPECT_FALSE(list->at(0).hasGithubReview);
    EXPECT_FALSE(list->at(1).isShared);
    // Neither a shared flag nor a role is given, and such a session counts as the user's own.
    EXPECT_TRUE(list->at(1).isOwn());

    // The cache's own form (camel case, absent fields left out) reads back the same.
    const QByteArray cached = json::encode(*list);
    EXPECT_FALSE(cached.contains("hasGithubReview"));
    // Compares the whole optional list, so a field lost on the way out or back would show.
    EXPECT_EQ(ChatSessionRecords::decodeSummaries(cached), list);

    // One bad entry fails the whole list and isn't skipped. The same goes for a missing title and
    // for an object where an array is expected.
    EXPECT_FALSE(ChatSessionRecords::decodeSummaries(R"([{"id":1,"title":"x","created_at":"c","updated_at":"u"}])"))
        << "message_count is required";
    EXPECT_FALSE(ChatSessionRecords::decodeSummaries(R"([{"id":1,"message_count":1,"created_at":"c","updated_at":"u"}])"));
    EXPECT_FALSE(ChatSessionRecords::decodeSummaries(R"({"sessions":[]})"));

    // Messages take the same key conversion: attachment_ids fills attachmentIds, and client_id
    // fills clientId.
    const auto messages = ChatSessionRecords::decodeMessages(
        R"([{"id":9,"role":"assistant","content":"Hi","attachment_ids":[1,2],"client_id":"abc","created_at":"c"}])");
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->at(0).attachmentIds, (QList<qint64>{1, 2}));
    EXPECT_EQ(messages->at(0).clientId, u"abc"_s);
}

} // namespace
} // namespace wyvra
