/*
 * Runs whole assistant turns on an AIAssistantTab against local fake servers: one plays the app's
 * backend, the other the AI providers reached with the user's own key. A turn takes inputText,
 * obtains a chat session, streams the reply into tab.stream, then moves it to tab.messages and
 * posts the messages to be saved. The tests compare what the tab shows with the prompt sent, the
 * rows saved and the turns remembered. Routes must be registered before the turn that needs them
 * starts. Later tests cover stopping, replacing and refusing turns, and pictures.
 */
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "tests/support/LocalBackend.h"
#include "Wyvra/update/MacUpdateService.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

namespace proxy = testing::FakeProvider::proxy;
namespace fake = testing::FakeProvider;
using testing::await;
using CloudProvider = WyvraDataService::CloudAIProvider;

class AIAssistantTabTest : public testing::AssistantTurnFixture {};

TEST_F(AIAssistantTabTest, AProxyTurnCreatesTheSessionStreamsTheReplyAndSavesBoth)
{
    serveSession();
    serveProxy({proxy::text(u"Hello"_s), proxy::text(u" there"_s), proxy::finish("stop"), proxy::done()});
    // The white space around the text is there to be trimmed; the shown message, the prompt and
    // the saved row all have to read "hi wyvra".
    tab.inputText = u"  hi wyvra \n"_s;
    tab.sendTurn();
    // sendTurn returns before the reply arrives. These checks stand ahead of waitForTurn because
    // the state they look at exists only while the turn runs.
    EXPECT_TRUE(tab.isStreaming);
    EXPECT_TRUE(tab.inputText.isEmpty());
    // A running turn holds back an app update; the matching check after the wait shows that the
    // hold is released again.
    EXPECT_TRUE(MacUpdateService::installBlockers().contains(u"assistant"_s));
    waitForTurn();

    EXPECT_EQ(contents(), (QStringList{u"U:hi wyvra"_s, u"A:Hello there"_s}));
    EXPECT_EQ(tab.currentSessionId, 57);
    EXPECT_FALSE(MacUpdateService::installBlockers().contains(u"assistant"_s));
    // The streamed text is emptied once the reply has become a message, otherwise the answer would
    // be shown twice.
    EXPECT_TRUE(tab.stream.text().isEmpty());
    EXPECT_TRUE(proxyBody().value(u"prompt"_s).toString().endsWith(u"hi wyvra"_s));
    EXPECT_EQ(proxyBody().value(u"requestType"_s).toString(), u"assistant"_s);
    EXPECT_EQ(memory.turns, QStringList{u"assistant|assistant|hi wyvra|Hello there"_s});

    const QList<QJsonArray> saved = saves();
    // An assertion that stops the test, because the lines below index into the first save.
    ASSERT_EQ(saved.size(), 1);
    const QJsonObject user = saved[0][0].toObject();
    const QJsonObject reply = saved[0][1].toObject();
    EXPECT_EQ(user.value(u"role"_s).toString(), u"user"_s);
    EXPECT_EQ(user.value(u"content"_s).toString(), u"hi wyvra"_s);
    // Without attachments the field is left out altogether, not sent as an empty list.
    EXPECT_FALSE(user.contains(u"attachmentIds"_s));
    // The saved row carries the id of the message on screen, in lower case without braces, which
    // ties the two together.
    EXPECT_EQ(user.value(u"clientId"_s).toString(), tab.messages[0].id.toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(reply.value(u"content"_s).toString(), u"Hello there"_s);
    EXPECT_EQ(reply.value(u"provider"_s).toString(), u"wyvra"_s);
    EXPECT_EQ(reply.value(u"model"_s).toString(), u"wyvra-pool"_s);
    EXPECT_EQ(reply.value(u"clientId"_s).toString(), tab.messages[1].id.toString(QUuid::WithoutBraces).toLower());
    // The turn ends without waiting for the answer to its save, so the state may change a little
    // later and has to be waited for.
    ASSERT_TRUE(testing::waitUntil([this] { return tab.messages[1].saveState == AssistantMessage::SaveState::saved; }));

    // The second turn reuses the session and carries the conversation so far.
    serveProxy(proxyAnswer(u"Sure."_s));
    send(u"and again"_s);
    // Still one request after two turns: the second used the session id the tab already had.
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/sessions").size(), 1);
    EXPECT_TRUE(proxyBody().value(u"prompt"_s).toString().contains(
        u"Conversation so far:\nUser: hi wyvra\nAssistant: Hello there\n\nUser: and again"_s));
    EXPECT_EQ(saves().size(), 2);
}

TEST_F(AIAssistantTabTest, TheLinkedPageAndTheRetrievedContextGoBeforeTheConversation)
{
    serveSession();
    serveProxy(proxyAnswer(u"Read it."_s));
    WyvraDataService::setAIMemoryEnabled(true);
    backend.on("POST", "/api/v1/ai/context/retrieve").reply(200, R"({"block":"The user lives in Pune."})");
    backend.on("POST", "/api/v1/ai/read-url")
        .reply(200, R"({"title":"T","url":"https://www.example.com/a","context":"PAGE TEXT","sources":[],"truncated":false})")
        .delay(100);
    // Collects every text the stream shows. The "Reading…" line is replaced by the reply, so it
    // could no longer be found once the turn is over.
    QStringList shown;
    // Serves as the connection's context object. Declared after the list, it is destroyed first,
    // so the lambda cannot run on a list that is already gone.
    QObject listener;
    QObject::connect(&tab.stream, &StreamingTranscript::textChanged, &listener, [&] { shown << tab.stream.text(); });
    send(u"Summarise https://www.example.com/a please"_s);

    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), u"Reading example.com…"_s);
    const QString prompt = proxyBody().value(u"prompt"_s).toString();
    // Fixes the order and the blank lines: page text, retrieved block, then the question. As this
    // is a first turn, no "Conversation so far" part stands in between.
    EXPECT_TRUE(prompt.contains(u"PAGE TEXT\n\nThe user lives in Pune.\n\nUser: Summarise https://www.example.com/a please"_s))
        << prompt.toStdString();
    // The retrieval query is the user's text alone, without the page that was read for it.
    const QJsonObject retrieval = backend.requests("POST", "/api/v1/ai/context/retrieve").last().json().object();
    EXPECT_EQ(retrieval.value(u"query"_s).toString(), u"Summarise https://www.example.com/a please"_s);
    EXPECT_FALSE(retrieval.contains(u"priorMessage"_s)) << "a first turn has no earlier question";
    EXPECT_EQ(contents().last(), u"A:Read it."_s);
}

TEST_F(AIAssistantTabTest, EachOwnKeyProviderAnswersAndLabelsTheSavedReply)
{
    struct Case {
        CloudProvider provider;
        const char* path; // empty: a pattern below
        QList<QByteArray> events;
        QString label;
    };
    // Three of the providers answer in the same event format and share this list. The reply comes
    // in two pieces, "Own " and "key", so the space at the end of the first must survive joining.
    const QList<QByteArray> openAI{fake::openAI::delta(u"Own "_s), fake::openAI::delta(u"key"_s), fake::openAI::finish("stop"),
                                   fake::openAI::done()};
    for (const Case& c : {Case{CloudProvider::openai, "/v1/chat/completions", openAI, u"openai"_s},
                          Case{CloudProvider::groq, "/openai/v1/chat/completions", openAI, u"groq"_s},
                          Case{CloudProvider::xai, "/v1/chat/completions", openAI, u"xai"_s},
                          Case{CloudProvider::gemini, "", {fake::gemini::text(u"Own "_s), fake::gemini::text(u"key"_s, "STOP")},
                               u"gemini"_s},
                          Case{CloudProvider::claude, "/v1/messages",
                               {fake::anthropic::start(), fake::anthropic::delta(u"Own key"_s), fake::anthropic::stop("end_turn")},
                               u"claude"_s}}) {
        SCOPED_TRACE(c.label.toStdString());
        // Empties the chat, so that contents() below holds this provider's turn and nothing from
        // the one before.
        tab.startNewChat();
        backend.clearRoutes();
        provider.clearRoutes();
        // Clearing the backend's routes also removed the session route, so it has to be registered
        // again on each pass.
        serveSession();
        preferOwnKey(c.provider, u"key-"_s + c.label);
        tab.setConfigMode(AIConfigMode::byok);
        // This provider's URL contains the model name, so the route matches any model instead of
        // fixing one here.
        if (QByteArray(c.path).isEmpty())
            provider.on("POST", QRegularExpression(u"^/v1beta/models/[^/]+:streamGenerateContent$"_s)).sse(c.events);
        else
            provider.on("POST", QString::fromLatin1(c.path)).sse(c.events);
        send(u"Use my key"_s);
        ASSERT_EQ(contents(), (QStringList{u"U:Use my key"_s, u"A:Own key"_s}));
        EXPECT_FALSE(tab.messages[1].isFailedReply);
        // With an own key the reply must not pass through the app's proxy; the backend is still
        // used for the session and the save.
        EXPECT_TRUE(backend.requests("POST", "/api/v1/ai/proxy/stream").isEmpty());
        const QJsonObject reply = saves().last()[1].toObject();
        // The saved provider is the one that answered, where a proxy turn saves "wyvra".
        EXPECT_EQ(reply.value(u"provider"_s).toString(), c.label);
        EXPECT_FALSE(reply.value(u"model"_s).toString().isEmpty());
    }
    // setConfigMode also writes the choice to the standard defaults, so it is kept beyond this
    // tab.
    EXPECT_EQ(platform::Defaults::standard()->string(u"wyvra_assistant_config_mode"_s), u"byok"_s);
}

TEST_F(AIAssistantTabTest, FailuresBecomeFailedRepliesThatLaterPromptsLeaveOut)
{
    serveSession();
    tab.setConfigMode(AIConfigMode::byok); // no provider chosen
    // Without a chosen provider the turn fails, but the question stays in the chat and is followed
    // by a reply that explains what to do.
    send(u"first"_s);
    ASSERT_EQ(tab.messages.size(), 2);
    EXPECT_TRUE(tab.messages[1].isFailedReply);
    EXPECT_EQ(tab.messages[1].content, u"Cloud AI not configured. Add your API key in Settings → Cloud AI."_s);
    EXPECT_TRUE(memory.turns.isEmpty());

    tab.setConfigMode(AIConfigMode::wyvraAI);
    // Answers one request only, so the third turn gets the working route registered further down.
    backend.on("POST", "/api/v1/ai/proxy/stream").reply(500, R"({"message":"The AI service is busy."})").times(1);
    send(u"second"_s);
    ASSERT_EQ(tab.messages.size(), 4);
    EXPECT_TRUE(tab.messages[3].isFailedReply);
    EXPECT_FALSE(tab.messages[3].content.isEmpty());

    serveProxy(proxyAnswer(u"ok"_s));
    send(u"third"_s);
    // Both failed questions stay in the conversation, while the error texts that answered them are
    // left out. Otherwise the model would read them as its own earlier answers.
    EXPECT_TRUE(proxyBody().value(u"prompt"_s).toString().contains(u"Conversation so far:\nUser: first\nUser: second\n\nUser: third"_s));
    // Failed turns saved their user message alone.
    const QList<QJsonArray> saved = saves();
    // One save for each turn. The sizes 1, 1 and 2 mean question alone, question alone, then
    // question with reply.
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[0].size(), 1);
    EXPECT_EQ(saved[1].size(), 1);
    EXPECT_EQ(saved[2].size(), 2);
}

TEST_F(AIAssistantTabTest, AResetStartsTheReplyOverAndACutOffAnswerIsShownFlaggedIncompleteButNotSaved)
{
    serveSession();
    // The reset throws away "Draft", so the text starts again at "Final but". Ending with "length"
    // instead of "stop" is what marks the answer as cut off.
    serveProxy({proxy::text(u"Draft"_s), proxy::reset(), proxy::text(u"Final but"_s), proxy::finish("length"), proxy::done()});
    send(u"tell me"_s);
    ASSERT_EQ(contents(), (QStringList{u"U:tell me"_s, u"A:Final but"_s}));
    // Incomplete and failed are separate states: a cut-off answer is still shown as a real reply.
    EXPECT_TRUE(tab.messages[1].isIncomplete);
    EXPECT_FALSE(tab.messages[1].isFailedReply);
    EXPECT_TRUE(memory.turns.isEmpty()) << "an incomplete answer is not remembered";
    const QList<QJsonArray> saved = saves();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].size(), 1) << "only the user message is saved";
}

TEST_F(AIAssistantTabTest, StoppingMidStreamEndsTheTurnAtOnceAndItsLateAnswerChangesNothing)
{
    serveSession();
    // A live route keeps the response open and lets the test write events by hand, so the turn can
    // be caught half-way.
    auto& stream = backend.on("POST", "/api/v1/ai/proxy/stream").live();
    tab.inputText = u"long story"_s;
    tab.sendTurn();
    // The request has to arrive before an event can be written to it.
    ASSERT_TRUE(stream.waitForClient());
    stream.writeEvent(proxy::text(u"Once upon"_s));
    // Waiting for the first words makes sure the stop below hits a reply that has visibly begun.
    ASSERT_TRUE(testing::waitUntil([this] { return tab.stream.text() == u"Once upon"_s; }));

    tab.inputText = u"typed meanwhile"_s;
    tab.sendTurn(); // the send button stops while a reply streams
    // Nothing is waited for here: the stop must clear the turn's state within the call itself.
    EXPECT_FALSE(tab.isStreaming);
    EXPECT_FALSE(tab.generationTask);
    EXPECT_FALSE(tab.activeGenerationID);
    EXPECT_EQ(tab.inputText, u"typed meanwhile"_s);
    EXPECT_TRUE(tab.stream.text().isEmpty());
    // The closed connection shows that the request was really dropped and not just ignored.
    ASSERT_TRUE(testing::waitUntil([&] { return stream.clientClosed(); }));
    // Runs whatever is still queued, so a late answer gets its chance to alter the chat before the
    // checks.
    testing::deliverPosted();
    // The partial "Once upon" is discarded and does not become a message.
    EXPECT_EQ(contents(), QStringList{u"U:long story"_s});
    EXPECT_TRUE(memory.turns.isEmpty());
}

TEST_F(AIAssistantTabTest, ANewerTurnReplacesARunningOneWhoseAnswerIsDropped)
{
    serveSession();
    // Holds the first turn open without an answer. It serves one request, so the second turn falls
    // through to the route added later.
    backend.on("POST", "/api/v1/ai/proxy/stream").times(1).live();
    tab.inputText = u"first"_s;
    tab.sendTurn();
    // The first request must have taken the live route already, or the second turn could end up on
    // it and hang.
    ASSERT_TRUE(testing::waitUntil([this] { return !backend.requests("POST", "/api/v1/ai/proxy/stream").isEmpty(); }));

    serveProxy(proxyAnswer(u"second answer"_s));
    AssistantMessage user;
    user.id = QUuid::createUuid();
    user.content = u"regenerate"_s;
    tab.messages.append(user);
    // startTurn is called directly because sendTurn would stop the running turn instead of
    // replacing it. It adds no user message of its own, which is why one was appended above.
    tab.startTurn(AIAssistantTab::TurnRequest{u"regenerate"_s}, user.id, false);
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:first"_s, u"U:regenerate"_s, u"A:second answer"_s}));
    const QList<QJsonArray> saved = saves();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].size(), 1) << "a regenerate posts the reply alone";
    EXPECT_EQ(saved[0][0].toObject().value(u"role"_s).toString(), u"assistant"_s);
}

TEST_F(AIAssistantTabTest, AChatWithoutASessionStillAnswersAndTheNextTurnAsksAgain)
{
    // Refuses the first session request only. The working route is registered after the first
    // turn, so that turn has to manage without a session.
    backend.on("POST", "/api/v1/ai/sessions").reply(500, "{}").times(1);
    serveProxy(proxyAnswer(u"Answer"_s));
    send(u"one"_s);
    EXPECT_EQ(contents(), (QStringList{u"U:one"_s, u"A:Answer"_s}));
    EXPECT_FALSE(tab.currentSessionId);
    // A failed attempt must not linger as a creation in progress, or the next turn would wait on
    // it instead of asking again.
    EXPECT_FALSE(tab.hasSessionCreation());
    // With no session id there is nowhere to save to, so the answer is shown but not posted.
    EXPECT_TRUE(saves().isEmpty());

    serveSession();
    send(u"two"_s);
    EXPECT_EQ(tab.currentSessionId, 57);
    // One refused request and one that succeeded.
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/sessions").size(), 2);
    EXPECT_EQ(saves().size(), 1);
}

TEST_F(AIAssistantTabTest, SessionCreationIsSharedAndAnAbandonedOneIsDeleted)
{
    serveSession(201, 200);
    // Both calls are made before either is awaited, so the second finds the first one's request
    // under way and joins it.
    auto a = tab.awaitSessionId();
    auto b = tab.awaitSessionId();
    EXPECT_EQ(await(std::move(a)), 57);
    EXPECT_EQ(await(std::move(b)), 57);
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/sessions").size(), 1);

    // Leaving the chat while its session is being made: the made session is deleted again.
    tab.startNewChat();
    auto c = tab.awaitSessionId();
    tab.startNewChat();
    // Stands for another chat opened in the meantime. When the abandoned session 57 arrives it
    // must not overwrite this id.
    tab.currentSessionId = 9;
    EXPECT_FALSE(await(std::move(c)));
    EXPECT_EQ(tab.currentSessionId, 9);
    // The deletion is a request of its own, sent after the creation has answered, so it is waited
    // for separately.
    ASSERT_TRUE(testing::waitUntil([this] { return !backend.requests("DELETE", "/api/v1/ai/sessions/57").isEmpty(); }));

    // An id that is not an integer gives none.
    tab.startNewChat();
    backend.clearRoutes();
    backend.on("POST", "/api/v1/ai/sessions").reply(201, R"({"id":"57"})");
    EXPECT_FALSE(await(tab.awaitSessionId()));
    EXPECT_FALSE(tab.currentSessionId);

    // Signed out, nothing is sent.
    WyvraDataService::setAuthToken(std::nullopt);
    // Counted relative to this point, because the earlier steps have already sent requests to the
    // same path.
    const qsizetype sent = backend.requests("POST", "/api/v1/ai/sessions").size();
    EXPECT_FALSE(await(tab.awaitSessionId()));
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/sessions").size(), sent);
    EXPECT_FALSE(tab.hasSessionCreation());
}

TEST_F(AIAssistantTabTest, AStoppedFirstTurnKeepsItsMessageAndTheNextTurnSharesTheSession)
{
    serveSession(201, 250);
    serveProxy(proxyAnswer(u"Reply"_s));
    tab.inputText = u"stopped"_s;
    tab.sendTurn();
    // Cancelled right after sending, before the session answer can be handled. The creation goes
    // on without its turn, so the next one picks it up and a single session request is enough.
    tab.cancelGeneration();
    EXPECT_FALSE(tab.isStreaming);
    tab.inputText = u"again"_s;
    tab.sendTurn();
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:stopped"_s, u"U:again"_s, u"A:Reply"_s}));
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/sessions").size(), 1);
    const QList<QJsonArray> saved = saves();
    // The stopped question is saved alone once the session exists, ahead of the second turn's
    // pair, which keeps the saved order the same as on screen.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].size(), 1);
    EXPECT_EQ(saved[0][0].toObject().value(u"content"_s).toString(), u"stopped"_s);
    EXPECT_EQ(saved[1][0].toObject().value(u"content"_s).toString(), u"again"_s);
}

TEST_F(AIAssistantTabTest, RefusedSendsChangeNothingButTheirToast)
{
    using Status = AIAssistantTab::PendingAttachment::Status;
    struct Case {
        QString name;
        std::function<void()> arrange;
        QString input;
        std::optional<QString> toast;
        bool inputKept;
    };
    // Each row sets up one reason to refuse a send. Blank input is turned down silently, so its
    // toast is empty; the other rows must say why.
    const QList<Case> cases{
        {u"blank"_s, [] {}, u"  \n "_s, std::nullopt, true},
        {u"uploading"_s,
         [this] { tab.pendingAttachments = {{1, u"a.pdf"_s, u"file"_s, Status::ready}, {2, u"b.png"_s, u"image"_s, Status::uploading}}; },
         u"look"_s, u"Wait for the attachment to finish uploading."_s, true},
        {u"failed"_s, [this] { tab.pendingAttachments = {{2, u"b.png"_s, u"image"_s, Status::failed, u"x"_s}}; }, u"look"_s,
         u"An attachment didn't upload. Retry it or remove it, then send."_s, true},
        {u"attachments with another source"_s,
         [this] {
             tab.configMode = AIConfigMode::inApp;
             tab.pendingAttachments = {{1, u"a.pdf"_s, u"file"_s, Status::ready}};
         },
         u"look"_s, u"Attachments work with Wyvra AI — switch the AI source to send them."_s, true},
        {u"update installing"_s,
         [] { MacUpdateService::shared().setPhase({MacUpdateService::Phase::Kind::installing, {}}); }, u"look"_s,
         AIAssistantTab::updateInstallingText(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Undoes what the previous row arranged. This has to come before arrange(), which may set
        // the same fields.
        tab.pendingAttachments.clear();
        tab.sharedContext.reset();
        tab.configMode = AIConfigMode::wyvraAI;
        c.arrange();
        tab.inputText = c.input;
        tab.sendTurn();
        // The update service is shared by the whole process, so its phase is put back at once;
        // left as "installing", it would refuse the next row for the wrong reason.
        MacUpdateService::shared().setPhase({});
        EXPECT_TRUE(tab.messages.isEmpty());
        EXPECT_FALSE(tab.isStreaming);
        EXPECT_EQ(tab.saveToast, c.toast);
        EXPECT_EQ(tab.inputText, c.input);
        // The toast must be gone before the next row starts, or that row could be judged by an old
        // text.
        ASSERT_TRUE(testing::waitUntil([this] { return !tab.saveToast; }));
    }
    // Holds for all rows together: a refused send does not even ask for a session.
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(AIAssistantTabTest, AToastClearsOnlyWhileItStillShowsItsOwnText)
{
    // The times are chosen to overlap. The first toast's timer ends at about 50 ms, the second's
    // at about 300 ms, and the check in between comes at about 120 ms.
    tab.toastMs = 50;
    tab.saveToastMs = 300;
    tab.showToast(u"first"_s);
    tab.flashSaveToast(u"second"_s);
    // The condition can't come true, so this simply lets the event loop and its timers run for 120
    // ms.
    testing::waitUntil([] { return false; }, 120ms);
    EXPECT_EQ(tab.saveToast, u"second"_s) << "the first one's timer left the newer toast alone";
    ASSERT_TRUE(testing::waitUntil([this] { return !tab.saveToast; }));
}

// The tab's image turns, with a studio store of their own for the pictures they keep.
class AssistantImageTurnTest : public AIAssistantTabTest {
protected:
    // install() swaps the store in use and returns the one before it, which the destructor puts
    // back. The destructor's body runs before the studio member is destroyed, so the installed
    // pointer does not outlive its store.
    AssistantImageTurnTest() { m_previous = ImageStudioStore::install(&studio); }
    ~AssistantImageTurnTest() override { ImageStudioStore::install(m_previous); }

    ImageStudioStore studio;

private:
    ImageStudioStore* m_previous = nullptr;
};

TEST_F(AssistantImageTurnTest, AnImageTurnShowsThePictureAndFilesItInTheStudio)
{
    serveSession();
    // Paints a picture from the prompt it was sent and returns it as base64 in JSON, so the size
    // seen later proves that the picture was decoded.
    backend.on("POST", "/api/v1/ai/proxy/image").handle([](const testing::FakeBackend::Request& request) {
        const QString prompt = request.json().object().value(u"prompt"_s).toString();
        testing::FakeBackend::Response answer;
        answer.body = R"({"base64":")" + testing::LocalBackend::paintedImage(prompt, {64, 48}).toBase64() + R"("})";
        return answer;
    });
    tab.setConfigMode(AIConfigMode::imageGen);
    send(u"a cat on the moon"_s);
    ASSERT_EQ(tab.messages.size(), 2);
    EXPECT_FALSE(tab.messages[1].isFailedReply);
    ASSERT_TRUE(tab.messages[1].image);
    EXPECT_EQ(tab.messages[1].image->size(), QSize(64, 48));
    // Filing the picture in the studio may finish after the turn has ended, so it is waited for.
    ASSERT_TRUE(testing::waitUntil([this] { return studio.images().size() == 1; }));
    ASSERT_EQ(studio.sessions().size(), 1);
    EXPECT_EQ(studio.sessions().first().title, u"From Assistant chat"_s);
    EXPECT_EQ(studio.images().first().prompt, u"a cat on the moon"_s);
    EXPECT_EQ(studio.images().first().source, GeneratedImage::Source::cloud);
    const QList<QJsonArray> saved = saves();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].size(), 2);
    // The saved reply holds a short text in place of the picture's data.
    EXPECT_EQ(saved[0][1].toObject().value(u"content"_s).toString(), u"[Image generated]"_s);

    send(u"a dog on the moon"_s);
    ASSERT_TRUE(testing::waitUntil([this] { return studio.images().size() == 2; }));
    EXPECT_EQ(studio.sessions().size(), 1) << "the second picture joins the same session";
    EXPECT_EQ(await(tab.generatedChatImage(u"a cat on the moon"_s))->size(), QSize(64, 48));
    // The studio is destroyed with this test, so its writes and its sync have to finish first.
    ASSERT_TRUE(testing::waitUntil([this] { return studio.writesInFlight() == 0 && !studio.isSyncingUp(); }));
}

TEST_F(AssistantImageTurnTest, AFailedImageTurnShowsWhyAndSavesTheUserMessageAlone)
{
    serveSession();
    backend.on("POST", "/api/v1/ai/proxy/image").reply(400, R"({"message":"That prompt can't be drawn."})");
    tab.setConfigMode(AIConfigMode::imageGen);
    send(u"a cat on the moon"_s);
    ASSERT_EQ(tab.messages.size(), 2);
    EXPECT_TRUE(tab.messages[1].isFailedReply);
    // The message from the server's answer becomes the reply's text word for word.
    EXPECT_EQ(tab.messages[1].content, u"That prompt can't be drawn."_s);
    const QList<QJsonArray> saved = saves();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].size(), 1);
    EXPECT_TRUE(studio.images().isEmpty());
    // A failed picture must not fall back to an ordinary text answer.
    EXPECT_TRUE(backend.requests("POST", "/api/v1/ai/proxy/stream").isEmpty());
}

TEST_F(AIAssistantTabTest, WorkProvidersAndTheImageTriggerFollowTheSource)
{
    // The list is comma-separated text. The gap in the middle and the comma at the end must not
    // produce empty names, so two remain.
    tab.workProvidersRaw = u"notion,,slack,"_s;
    EXPECT_EQ(tab.activeWorkProviders(), (QStringList{u"notion"_s, u"slack"_s}));
    // GitHub mode and an own-key source each switch the work providers off, although the stored
    // list stays as it is.
    tab.githubMode = true;
    EXPECT_TRUE(tab.activeWorkProviders().isEmpty());
    tab.githubMode = false;
    tab.configMode = AIConfigMode::byok;
    EXPECT_TRUE(tab.activeWorkProviders().isEmpty());

    serveSession();
    tab.configMode = AIConfigMode::wyvraAI;
    tab.imageRequestArmed = true;
    tab.inputText = u"draw"_s;
    tab.sendTurn();
    // The armed flag counts for one send. sendTurn clears it at once and records the choice under
    // the user message's id, where it can still be looked up after the flag is gone.
    EXPECT_FALSE(tab.imageRequestArmed);
    EXPECT_TRUE(tab.streamingIsImage);
    EXPECT_EQ(tab.turnRequests.value(tab.messages[0].id).imageTrigger, u"explicit"_s);
    // Lets the turn finish before the fixture is torn down; how the picture request ends is not
    // checked here.
    waitForTurn();
}

} // namespace
} // namespace wyvra
