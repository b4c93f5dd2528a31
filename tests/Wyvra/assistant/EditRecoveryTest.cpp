/*
 * Follows a regeneration or an edit in the assistant tab from the cut to its outcome. The tab
 * removes the old messages at once but keeps them in pendingReplacement; only when the new answer
 * starts streaming are the old exchanges forgotten in memory and deleted on the backend. A failure
 * or a stop before that point puts the messages back and leaves memory and backend untouched. The
 * tests script the proxy's answers, run turns through the tab and compare the messages shown, the
 * forgotten exchanges and the ids deleted.
 */
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/ChatTruncation.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

namespace proxy = testing::FakeProvider::proxy;
using testing::waitUntil;

// The form in which message ids appear in the DELETE paths, so the two can be compared as strings.
QString clientId(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

class EditRecoveryTest : public testing::AssistantTurnFixture {
protected:
    // The replaced sleep cancels the deletion's own token, so a deletion that would wait for a
    // retry stops instead of looping without pause. The longer toast time keeps a message on
    // screen until the test has looked at it.
    EditRecoveryTest()
    {
        tab.toastMs = 5000;
        ChatTruncation::pacing() = ChatTruncation::Pacing{
            [](std::chrono::milliseconds, platform::UrlCancelToken cancel) -> QCoro::Task<void> {
                cancel.cancel(); // one attempt per deletion is enough here
                co_return;
            },
            [] { return 1.0; }};
    }
    // The pacing is shared by the whole process; without the reset, later tests would have their
    // deletions cancelled at the first wait.
    ~EditRecoveryTest() override { ChatTruncation::resetPacing(); }

    // The next proxy answer (routes match in the order they were added).
    void answerOnce(const QString& text)
    {
        // The limit of one use lets answers be queued in a row, one per request. An unlimited
        // route would hide those added after it.
        backend.on("POST", "/api/v1/ai/proxy/stream").sse(proxyAnswer(text)).times(1);
    }
    // The chat A, A′, B, B′ saved in session 57.
    void twoExchanges()
    {
        serveSession();
        // Accepts whatever id comes first, so a deletion ends after a single request here.
        backend.on("DELETE", QRegularExpression(u"^/api/v1/ai/sessions/57/messages/"_s)).reply(204);
        answerOnce(u"A′"_s);
        send(u"A"_s);
        // The blanks stay in the message shown, while the forgotten exchange is expected to hold
        // the trimmed "B′".
        answerOnce(u" B′ "_s);
        send(u"B"_s);
        ASSERT_EQ(contents(), (QStringList{u"U:A"_s, u"A:A′"_s, u"U:B"_s, u"A: B′ "_s}));
    }
    // The message ids in the order their deletions were sent, taken from the last part of each
    // path.
    QStringList deletions()
    {
        QStringList ids;
        for (const auto& request : backend.requests())
            if (request.method == "DELETE" && request.path.startsWith(u"/api/v1/ai/sessions/57/messages/"_s))
                ids.append(request.path.section(u'/', -1));
        return ids;
    }
};

TEST_F(EditRecoveryTest, ARegenerationForgetsAndDeletesOnlyTheReplacedReplyOnceTheNewOneStreams)
{
    twoExchanges();
    // Read before regenerateReply, which takes this message out of the list.
    const QUuid oldReply = tab.messages[3].id;
    answerOnce(u"B″"_s);
    tab.regenerateReply();
    EXPECT_EQ(contents(), (QStringList{u"U:A"_s, u"A:A′"_s, u"U:B"_s})) << "cut at once";
    ASSERT_TRUE(tab.pendingReplacement);
    EXPECT_TRUE(memory.forgotten.isEmpty()) << "nothing final before the first piece";
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:A"_s, u"A:A′"_s, u"U:B"_s, u"A:B″"_s}));
    EXPECT_FALSE(tab.pendingReplacement);
    EXPECT_EQ(memory.forgotten, QStringList{u"assistant|B|B′"_s});
    saves();
    // The user's message B is kept, so only the reply's id may be sent.
    EXPECT_EQ(deletions(), QStringList{clientId(oldReply)});
    // The new reply is saved after the deletion, without its user message.
    const QList<QJsonArray> saved = saves();
    // One save for each of the two first exchanges and one for the new reply alone.
    ASSERT_EQ(saved.size(), 3);
    ASSERT_EQ(saved[2].size(), 1);
    EXPECT_EQ(saved[2][0].toObject().value(u"content"_s).toString(), u"B″"_s);
    const auto deleted = backend.requests("DELETE", u"/api/v1/ai/sessions/57/messages/"_s + clientId(oldReply));
    const auto posted = backend.requests("POST", "/api/v1/ai/sessions/57/messages");
    // The + 1 lets both requests carry the same time.
    EXPECT_LT(deleted[0].elapsedMs, posted[2].elapsedMs + 1);
}

TEST_F(EditRecoveryTest, AnEditForgetsAndDeletesEveryExchangeFromTheEditedMessageOn)
{
    twoExchanges();
    // Both ids are noted before the send cuts the messages off.
    const QStringList cutIds{clientId(tab.messages[2].id), clientId(tab.messages[3].id)};
    tab.beginEditMessage(tab.messages[2]);
    EXPECT_EQ(tab.inputText, u"B"_s);
    answerOnce(u"C′"_s);
    tab.inputText = u"C"_s;
    tab.sendTurn();
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:A"_s, u"A:A′"_s, u"U:C"_s, u"A:C′"_s}));
    EXPECT_EQ(memory.forgotten, QStringList{u"assistant|B|B′"_s});
    saves();
    EXPECT_EQ(deletions(), QStringList{cutIds.first()}) << "the first id the backend knows takes the rest";
}

TEST_F(EditRecoveryTest, AFailedRegenerationPutsTheOldReplyBackAndShowsWhy)
{
    twoExchanges();
    // The 503 comes before any piece of an answer, so the replacement is still pending and can be
    // undone.
    backend.on("POST", "/api/v1/ai/proxy/stream").reply(503, R"({"error": "busy"})").times(1);
    tab.regenerateReply();
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:A"_s, u"A:A′"_s, u"U:B"_s, u"A: B′ "_s}));
    // The restored message is the old reply itself, not a failed one in its place; the reason goes
    // to the toast.
    EXPECT_FALSE(tab.messages.last().isFailedReply);
    EXPECT_TRUE(tab.saveToast && !tab.saveToast->isEmpty());
    EXPECT_TRUE(memory.forgotten.isEmpty());
    saves();
    EXPECT_TRUE(deletions().isEmpty());
}

// The turn fails while sendTurn is still running, so the roll-back works only if the cut was
// recorded before the turn began.
TEST_F(EditRecoveryTest, AnEditWhoseTurnFailsBeforeAnyWaitPutsTheMessagesBack)
{
    twoExchanges();
    tab.configMode = AIConfigMode::byok; // no provider chosen: the turn ends inside the send
    tab.beginEditMessage(tab.messages[2]);
    tab.inputText = u"B edited"_s;
    tab.sendTurn();
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:A"_s, u"A:A′"_s, u"U:B"_s, u"A: B′ "_s}));
    EXPECT_FALSE(tab.pendingReplacement);
    EXPECT_TRUE(tab.saveToast && !tab.saveToast->isEmpty());
    EXPECT_TRUE(memory.forgotten.isEmpty());
    saves();
    EXPECT_TRUE(deletions().isEmpty());
}

TEST_F(EditRecoveryTest, AStoppedEditBringsTheMessagesAndTheEditBackUnlessTheUserTypedMeanwhile)
{
    twoExchanges();
    // Both rounds use the same chat: the second finds its message at index 2 only because the
    // first put everything back.
    for (const bool typed : {false, true}) {
        const QUuid edited = tab.messages[2].id;
        tab.beginEditMessage(tab.messages[2]);
        backend.on("POST", "/api/v1/ai/proxy/stream").sse({proxy::text(u"late"_s), proxy::done()}, 2000).times(1);
        tab.inputText = u"B edited"_s;
        tab.sendTurn();
        ASSERT_TRUE(tab.isStreaming);
        // Text typed after the send must not be overwritten. The messages still return, but the
        // edited text is dropped and the edit is not reopened.
        if (typed)
            tab.inputText = u"something else"_s;
        // Has to come before the first piece of the answer, after which the replacement would be
        // final.
        tab.cancelGeneration();
        EXPECT_EQ(contents(), (QStringList{u"U:A"_s, u"A:A′"_s, u"U:B"_s, u"A: B′ "_s})) << typed;
        EXPECT_EQ(tab.inputText, typed ? u"something else"_s : u"B edited"_s);
        EXPECT_EQ(tab.editingMessageID, typed ? std::nullopt : std::optional<QUuid>(edited));
        // Closes the edit that the first round reopened, so the next one starts from an empty
        // input.
        tab.editingMessageID.reset();
        tab.inputText.clear();
    }
    EXPECT_TRUE(memory.forgotten.isEmpty());
}

TEST_F(EditRecoveryTest, ARollBackForAnotherGenerationChangesNothing)
{
    tab.messages = {AssistantMessage{QUuid::createUuid(), AssistantMessage::Role::user, u"A"_s}};
    const QUuid mine = QUuid::createUuid();
    tab.pendingReplacement = AIAssistantTab::PendingReplacement{mine, 1, {}, std::nullopt};
    // Only the generation that made the cut may undo it. For any other id the call returns false,
    // keeps the replacement and shows no toast, so a late failure of an older turn cannot disturb
    // a newer one.
    EXPECT_FALSE(tab.rollBackPendingReplacement(QUuid::createUuid(), u"failed"_s));
    EXPECT_TRUE(tab.pendingReplacement);
    EXPECT_FALSE(tab.saveToast);
    // Committing from a generation that is not the active one keeps it pending too.
    tab.activeGenerationID = QUuid::createUuid();
    tab.commitPendingReplacement();
    EXPECT_TRUE(tab.pendingReplacement);
    EXPECT_TRUE(tab.rollBackPendingReplacement(mine, std::nullopt));
}

TEST_F(EditRecoveryTest, ARegenerationInAChatWithoutASessionForgetsButDeletesNothing)
{
    // Without a session there is nothing on the backend to delete, but the exchange was still
    // remembered and has to be forgotten.
    backend.on("POST", "/api/v1/ai/sessions").reply(500, "{}");
    answerOnce(u"A′"_s);
    send(u"A"_s);
    ASSERT_FALSE(tab.currentSessionId);
    answerOnce(u"A″"_s);
    tab.regenerateReply();
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:A"_s, u"A:A″"_s}));
    EXPECT_EQ(memory.forgotten, QStringList{u"assistant|A|A′"_s});
    EXPECT_TRUE(deletions().isEmpty());
}

TEST_F(EditRecoveryTest, ARegenerationRepeatsTheStoredRequestOrRebuildsItFromTheSourceNow)
{
    const auto entry = [](AssistantMessage::Role role, const QString& content) {
        return AssistantMessage{QUuid::createUuid(), role, content};
    };
    const AssistantMessage user = entry(AssistantMessage::Role::user, u"a cat"_s);
    struct Case {
        AIConfigMode mode;
        QString reply;
        std::optional<QString> trigger;
    };
    // In wyvraAI mode the old reply's text decides: each of the image notices, the failure notice
    // included, makes the new turn an image request marked "explicit". In imageGen mode the mode
    // alone decides, even after a plain answer, and byok with a plain answer asks for no image.
    const QList<Case> cases{
        {AIConfigMode::wyvraAI, u"Image generated — open the Images tab to find it."_s, u"explicit"_s},
        {AIConfigMode::wyvraAI, u"[Image generated]"_s, u"explicit"_s},
        {AIConfigMode::wyvraAI, u"Image generation failed."_s, u"explicit"_s},
        {AIConfigMode::imageGen, u"A plain answer"_s, u"mode"_s},
        {AIConfigMode::byok, u"A plain answer"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        tab.configMode = c.mode;
        const AIAssistantTab::TurnRequest request = tab.rebuildTurnRequest(user, entry(AssistantMessage::Role::assistant, c.reply));
        EXPECT_EQ(request.imageTrigger, c.trigger) << c.reply.toStdString();
        EXPECT_EQ(request.mode, c.mode);
        EXPECT_EQ(request.prompt, u"a cat"_s);
        EXPECT_FALSE(request.voiceOrigin);
    }
    // An attached picture is enough by itself; the text "Here" matches none of the notices.
    AssistantMessage picture = entry(AssistantMessage::Role::assistant, u"Here"_s);
    picture.image = QImage(2, 2, QImage::Format_RGB32);
    tab.configMode = AIConfigMode::wyvraAI;
    EXPECT_EQ(tab.rebuildTurnRequest(user, picture).imageTrigger, u"explicit"_s);

    // A reopened chat has no stored request: the rebuilt one goes to the current source.
    serveSession();
    answerOnce(u"A cat, again."_s);
    tab.messages = {user, entry(AssistantMessage::Role::assistant, u"A cat."_s)};
    tab.turnRequests.clear();
    tab.editingMessageID = user.id;
    tab.inputText = u"half an edit"_s;
    tab.regenerateReply();
    EXPECT_FALSE(tab.editingMessageID) << "regenerating ends the edit";
    EXPECT_TRUE(tab.inputText.isEmpty());
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:a cat"_s, u"A:A cat, again."_s}));
    // Compares only the end, since the prompt sent may carry more text in front of the message.
    EXPECT_TRUE(proxyBody().value(u"prompt"_s).toString().endsWith(u"a cat"_s));
}

TEST_F(EditRecoveryTest, NothingIsRegeneratedWhileStreamingOrWithoutASettledReply)
{
    tab.messages = {AssistantMessage{QUuid::createUuid(), AssistantMessage::Role::user, u"A"_s}};
    tab.regenerateReply();
    EXPECT_FALSE(tab.isStreaming);
    tab.messages.append(AssistantMessage{QUuid::createUuid(), AssistantMessage::Role::assistant, u"A′"_s});
    // The chat now holds a pair that could be regenerated, so the streaming flag is the only thing
    // in the way.
    tab.isStreaming = true;
    tab.regenerateReply();
    EXPECT_EQ(tab.messages.size(), 2);
    EXPECT_FALSE(tab.pendingReplacement);
    // Nor is a reply edited, nor anything while streaming.
    tab.beginEditMessage(tab.messages[0]);
    EXPECT_FALSE(tab.editingMessageID);
    tab.isStreaming = false;
    // Streaming is off again, so the refusal here rests on the message being a reply.
    tab.beginEditMessage(tab.messages[1]);
    EXPECT_FALSE(tab.editingMessageID);
}

} // namespace
} // namespace wyvra
