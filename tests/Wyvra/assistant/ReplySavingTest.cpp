/*
 * Checks how selected chat messages become library documents: the title and text taken from the
 * transcript, the append to a stored document or to a notebook's last page, and the upload that
 * follows. The helpers that only compute a result are called directly, while the other tests go
 * through a `ReplySaving` bound to the tab, with a database and a local backend behind it. It
 * works on its pending content, which either `saveSelection` or the test itself fills in first.
 * Uploads run in the background, so the tests wait for the server or for the task count before
 * they judge.
 */
#include "Wyvra/assistant/ReplySaving.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/UnsentDocuments.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "platform/json/JsonValue.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"
#include "platform/network/Hosts.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QWidget>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Each message gets a fresh id because the selection refers to messages by id. A user message left
// without a sender reads as "You" in a shared chat.
AssistantMessage chatMessage(AssistantMessage::Role role, const QString& content, std::optional<QString> sender = std::nullopt)
{
    AssistantMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.content = content;
    m.senderName = std::move(sender);
    return m;
}

constexpr auto userRole = AssistantMessage::Role::user;
constexpr auto replyRole = AssistantMessage::Role::assistant;

class ReplySavingTest : public testing::AppGroupFixture {
protected:
    ReplySavingTest()
    {
        DocumentDatabase::install(&db);
        // The replaced service is kept so that the destructor can put it back.
        m_previousSync = LibrarySyncService::install(&sync);
        WyvraDataService::setCurrentUserId(account);
        WyvraDataService::setAuthToken(token);
        tab.toastMs = 2000;
    }
    ~ReplySavingTest() override
    {
        // An append starts an upload that goes on after the call returns, so the count is waited
        // down to zero before `sync` is uninstalled and destroyed with the fixture.
        testing::waitUntil([this] { return sync.backgroundTasks == 0; });
        LibrarySyncService::install(m_previousSync);
        DocumentDatabase::install(nullptr);
    }

    // The document as the local backend holds it; empty when it never got there.
    QJsonObject onServer(const QUuid& id) { return local.libraryDocuments(account).value(LibrarySync::uuidText(id)); }

    DocumentEntry stored(const QString& title, const QString& content, const QString& type = u"note"_s)
    {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.content = content;
        entry.type = type;
        // A fixed time lets a later check compare the creation date without depending on the
        // clock.
        entry.createdAt = entry.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        EXPECT_TRUE(db.save(entry));
        return entry;
    }

    // Turns a stored rich copy into its plain text for comparison. The two markers keep a missing
    // copy and an unreadable one apart in a failure message.
    static QString richText(const std::optional<QString>& base64)
    {
        if (!base64)
            return u"<none>"_s;
        const auto text = RtfCodec::fromBase64(*base64);
        return text ? text->text() : u"<unreadable>"_s;
    }

    testing::LocalBackend local;
    // Declaration order matters from here: the backend must exist before its address is set, and
    // the address must be set before `sync` and `tab` are built.
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()};
    QString account;
    // Signing in also writes the user id through the pointer, so `account` has to be declared, and
    // thus constructed, before this line.
    QString token = local.signInForTesting(u"+15550100"_s, &account);
    DocumentDatabase db;
    LibrarySyncService sync;
    LibrarySyncService* m_previousSync = nullptr;
    AIAssistantTab tab;
    ReplySaving saving{tab};
};

TEST_F(ReplySavingTest, theChatIsTitledByItsSharedTitleItsFirstUserMessageOrAIChat)
{
    EXPECT_EQ(ReplySaving::chatTitle(tab), u"AI Chat"_s);
    tab.messages = {chatMessage(replyRole, u"Hello!"_s)};
    EXPECT_EQ(ReplySaving::chatTitle(tab), u"AI Chat"_s);

    // One emoji, one space and 68 letters make 70 characters on the first line. The title keeps 60
    // of them, which is 1 + 1 + 58. The emoji is 8 UTF-16 units long, so a cut at 60 units would
    // leave only 51 letters.
    const QString long70 = u"👨‍👩‍👧 "_s + QString(68, u'x') + u"\nrest"_s;
    tab.messages.append(chatMessage(userRole, long70));
    tab.messages.append(chatMessage(userRole, u"later"_s));
    const QString title = ReplySaving::chatTitle(tab);
    EXPECT_TRUE(title.startsWith(u"👨‍👩‍👧 x"_s)) << "a family emoji is one character";
    EXPECT_EQ(title, u"👨‍👩‍👧 "_s + QString(58, u'x'));

    // The shared title wins even though the transcript now has user messages to take a title from.
    tab.sharedContext = AIAssistantTab::SharedChatContext{5, u"Trip planning"_s, u"owner"_s, 3};
    EXPECT_EQ(ReplySaving::chatTitle(tab), u"Trip planning"_s);
}

TEST_F(ReplySavingTest, theSelectionReadsInTranscriptOrderAsPlainTextWithoutEmptyMessages)
{
    tab.messages = {chatMessage(userRole, u"**First** question"_s), chatMessage(replyRole, u""_s), chatMessage(replyRole, u"- one\n- two"_s),
                    chatMessage(userRole, u"ignored"_s)};
    // The selection is an unordered set, so the order of the text has to come from the transcript.
    // The empty reply is selected as well and must leave no gap behind, while the last message is
    // not selected and must not appear.
    tab.selectedMessageIDs = {tab.messages[2].id, tab.messages[1].id, tab.messages[0].id};
    EXPECT_EQ(ReplySaving::selectedMessagesText(tab), u"First question\n\n• one\n• two"_s);

    tab.sharedContext = AIAssistantTab::SharedChatContext{5, u"Shared"_s, u"member"_s, 2};
    // In a shared chat each message is prefixed with its sender; this gives the second non-empty
    // one a name, and the first falls back to "You".
    tab.messages.modify(2, [](AssistantMessage& message) { message.senderName = u"Asha"_s; });
    EXPECT_EQ(ReplySaving::selectedMessagesText(tab), u"You: First question\n\nAsha: • one\n• two"_s);

    QSignalSpy dialog(&saving, &ReplySaving::saveOptionsRequested);
    // Only the empty message is selected, so the joined text is empty and no dialog may be asked
    // for.
    tab.selectedMessageIDs = {tab.messages[1].id};
    saving.saveSelection();
    EXPECT_EQ(dialog.size(), 0) << "nothing to save";
    tab.selectedMessageIDs = {tab.messages[0].id};
    saving.saveSelection();
    EXPECT_EQ(dialog.size(), 1);
    EXPECT_EQ(saving.pendingSaveTitle, u"Shared"_s);
    EXPECT_EQ(saving.pendingSaveContent, u"You: First question"_s);
}

TEST_F(ReplySavingTest, aReplyIsAppendedAfterABlankLineInPlainAndRichText)
{
    struct Case {
        QString content;
        std::optional<QString> contentRTF;
        QString reply;
        QString expectedContent;
        QString expectedRich;
    };
    // The plain and the rich copy are extended separately, so they may differ, as "Old" and "Rich
    // old" do. Where the rich copy is missing or can't be read, it is rebuilt from the plain text.
    // With neither old text nor a reply there is nothing to format, and no rich copy is made.
    const QList<Case> cases{
        {u""_s, std::nullopt, u"Reply"_s, u"Reply"_s, u"Reply"_s},
        {u"Old"_s, std::nullopt, u"Reply"_s, u"Old\n\nReply"_s, u"Old\n\nReply"_s},
        {u"Old"_s, RtfCodec::toBase64(AttributedText(u"Rich old"_s)), u"Reply"_s, u"Old\n\nReply"_s, u"Rich old\n\nReply"_s},
        {u"Old"_s, u"not base64 rtf!"_s, u"Reply"_s, u"Old\n\nReply"_s, u"Old\n\nReply"_s},
        {u""_s, std::nullopt, u""_s, u""_s, u"<none>"_s},
    };
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    for (const Case& c : cases) {
        DocumentEntry entry;
        entry.content = c.content;
        entry.contentRTF = c.contentRTF;
        const DocumentEntry out = ReplySaving::appended(entry, c.reply, now);
        EXPECT_EQ(out.content, c.expectedContent);
        EXPECT_EQ(richText(out.contentRTF), c.expectedRich) << c.content.toStdString();
        EXPECT_EQ(out.updatedAt, now);
        // A document without pages must not gain any from an append.
        EXPECT_FALSE(out.pages);
    }
}

TEST_F(ReplySavingTest, aNotebookGetsTheReplyOnItsLastPageAndABlockWhereThePageHasBlocks)
{
    // Only the last page has blocks and an extra field, so the test can tell what is extended,
    // what is added and what is carried over untouched.
    const json::Value pages = json::Value::parse(R"([
        {"id":"P1","order":0,"text":"First page","paperStyle":"lined"},
        {"id":"P2","order":1,"text":"Last page","hasTriggeredNextPage":false,
         "blocks":[{"id":"B1","kind":"ink","text":"","inkHeight":200}]}])");
    DocumentEntry notebook;
    notebook.type = u"notebook"_s;
    notebook.content = u"First page\n\nLast page"_s;
    notebook.pages = QString::fromStdString(pages.dump());
    notebook.contentRTF = u"%%%"_s; // unreadable: a notebook's copy stays as it is

    const DocumentEntry out = ReplySaving::appended(notebook, u"The answer"_s, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(out.contentRTF, u"%%%"_s);
    // The whole-document text is extended along with the page, which keeps the two in step.
    EXPECT_EQ(out.content, u"First page\n\nLast page\n\nThe answer"_s);
    const json::Value written = json::Value::parse(out.pages->toStdString());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], pages[0]) << "other pages are unchanged";
    const json::Value& last = written[1];
    EXPECT_EQ(last["text"], "Last page\n\nThe answer");
    EXPECT_EQ(richText(QString::fromStdString(last["textRTF"].get<std::string>())), u"Last page\n\nThe answer"_s);
    EXPECT_EQ(last["hasTriggeredNextPage"], false) << "fields we do not touch stay";
    ASSERT_EQ(last["blocks"].size(), 2u);
    // The ink block stays first and the reply follows as a text block with its own valid id, its
    // own rich copy and a set height, but without an ink data key.
    const json::Value& block = last["blocks"][1];
    EXPECT_EQ(block["kind"], "text");
    EXPECT_EQ(block["text"], "The answer");
    EXPECT_EQ(block["inkHeight"], 140);
    EXPECT_FALSE(block.contains("inkData"));
    EXPECT_EQ(richText(QString::fromStdString(block["textRTF"].get<std::string>())), u"The answer"_s);
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(block["id"].get<std::string>())).isNull());

    // A page without blocks only has its text extended; unreadable pages skip the notebook steps.
    notebook.pages = uR"([{"id":"P1","text":"Only"}])"_s;
    const json::Value plain = json::Value::parse(ReplySaving::appended(notebook, u"R"_s, {}).pages->toStdString());
    EXPECT_EQ(plain[0]["text"], "Only\n\nR");
    EXPECT_FALSE(plain[0].contains("blocks"));
    for (const QString& broken : {u"not json"_s, u"[]"_s, u"   "_s}) {
        notebook.pages = broken;
        // With pages that hold no usable list, the page string is returned exactly as it was and
        // the reply still reaches the document's text.
        const DocumentEntry skipped = ReplySaving::appended(notebook, u"R"_s, {});
        EXPECT_EQ(skipped.pages, broken);
        EXPECT_EQ(skipped.content, u"First page\n\nLast page\n\nR"_s);
    }
}

TEST_F(ReplySavingTest, appendingStartsFromTheDocumentAsStoredNowNotTheCopyThePickerHeld)
{
    // This copy goes stale on purpose: the database is updated below, but the old copy is what
    // gets passed to the append.
    const DocumentEntry picked = stored(u"Groceries"_s, u"milk"_s);
    // Edited (or synced) after the picker listed it.
    DocumentEntry edited = picked;
    edited.content = u"milk\neggs"_s;
    edited.title = u"Shopping"_s;
    ASSERT_TRUE(db.update(edited));

    // The id matches no message; it only makes the selection non-empty, so that clearing it can be
    // seen.
    tab.selectedMessageIDs = {QUuid::createUuid()};
    QSignalSpy left(&saving, &ReplySaving::selectionSaved);
    saving.pendingSaveContent = u"bread"_s;
    EXPECT_TRUE(saving.appendReplyToDocument(picked));

    const std::optional<DocumentEntry> now = db.document(picked.id);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->content, u"milk\neggs\n\nbread"_s);
    EXPECT_EQ(now->title, u"Shopping"_s);
    EXPECT_EQ(now->createdAt, picked.createdAt);
    EXPECT_EQ(tab.saveToast, u"Added to Shopping"_s);
    EXPECT_TRUE(tab.selectedMessageIDs.isEmpty());
    EXPECT_EQ(left.size(), 1);
    // The append returns before the upload has finished, so the server's copy has to be waited
    // for.
    ASSERT_TRUE(testing::waitUntil([&] { return onServer(picked.id).value(u"body"_s).toString().contains(u"bread"_s); }))
        << "the appended reply reached the backend";
    EXPECT_EQ(onServer(picked.id).value(u"title"_s).toString(), u"Shopping"_s);
    EXPECT_TRUE(testing::waitUntil([] { return LibrarySync::unsentDocuments().isEmpty(); })) << "nothing left marked";
}

TEST_F(ReplySavingTest, aReplyAddedWhileTheBackendIsUnreachableGoesUpAtTheNextPass)
{
    const DocumentEntry picked = stored(u"Trip"_s, u"Day one"_s);
    // The refusal holds for one request only, so the later pass reaches the backend's normal
    // handling.
    local.backend().on("POST", "/api/v1/documents").reply(503, QByteArray("{}")).times(1);
    saving.pendingSaveContent = u"Day two"_s;
    ASSERT_TRUE(saving.appendReplyToDocument(picked));
    // Waits for the failed attempt to end; otherwise the document could be missing from the server
    // just because the upload had not run yet.
    ASSERT_TRUE(testing::waitUntil([this] { return sync.backgroundTasks == 0; }));
    EXPECT_TRUE(onServer(picked.id).isEmpty());
    EXPECT_EQ(LibrarySync::unsentDocuments(), QStringList{LibrarySync::uuidText(picked.id)}) << "kept for the next pass";

    testing::await(sync.syncOnLaunch());
    EXPECT_TRUE(onServer(picked.id).value(u"body"_s).toString().contains(u"Day two"_s));
    EXPECT_TRUE(LibrarySync::unsentDocuments().isEmpty());
}

TEST_F(ReplySavingTest, aNewDocumentOpensTheEditorFilledInAndStoresNothingBeforeTheUserSaves)
{
    QWidget window;
    window.resize(900, 700);
    window.show();
    saving.pendingSaveTitle = u"Lisbon trip"_s;
    saving.pendingSaveContent = u"Pack light shoes."_s;
    saving.chooseNewDocument(&window);
    // The editor is looked up by object name inside the window on each try, because it need not
    // exist yet when `chooseNewDocument` returns.
    QWidget* editor = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] { return (editor = window.findChild<QWidget*>(u"newDocumentEditor"_s)) != nullptr; }));
    EXPECT_TRUE(editor->isVisible());
    auto* title = editor->findChild<QPlainTextEdit*>(u"titleField"_s);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->toPlainText(), u"Lisbon trip"_s);
    EXPECT_EQ(saving.saveDocContent, u"Pack light shoes."_s);
    // Opening the editor only fills in its fields, so the database must still be empty.
    EXPECT_TRUE(db.allDocuments().isEmpty());
}

TEST_F(ReplySavingTest, anUntitledDocumentIsNamedDocumentAndAMissingOneKeepsTheSelection)
{
    // Both title and content are empty, so the toast has no name to show and uses the word
    // "document".
    const DocumentEntry untitled = stored({}, {});
    saving.pendingSaveContent = u"x"_s;
    EXPECT_TRUE(saving.appendReplyToDocument(untitled));
    EXPECT_EQ(tab.saveToast, u"Added to document"_s);

    // A copy with an id the database has never stored stands for a document deleted after it was
    // picked.
    DocumentEntry gone = untitled;
    gone.id = QUuid::createUuid();
    const QUuid selected = QUuid::createUuid();
    tab.selectedMessageIDs = {selected};
    EXPECT_FALSE(saving.appendReplyToDocument(gone));
    EXPECT_EQ(tab.saveToast, u"Something went wrong. Please try again."_s);
    // The selection is kept on failure, so the user can try again without choosing the messages
    // anew.
    EXPECT_EQ(tab.selectedMessageIDs, QSet<QUuid>{selected});
    EXPECT_FALSE(LibrarySync::isUnsent(gone.id)) << "no upload for a failed append";
}

} // namespace
} // namespace wyvra
