/*
 * Runs cloud answers from end to end against scripted servers: `provider` plays the AI vendors and
 * `backend` the app's own service. A test first stores keys and preferences and scripts the event
 * streams, then awaits one call, and finally reads back what it left behind: the pieces handed to
 * the caller, the requests that arrived, the usage records and the remembered turns. Scripts and
 * settings have to be in place before the call, because the call picks its route from them. The
 * second half runs one writing request over four routes and compares how each stream's ending is
 * reported.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceAnswers.h"
#include "Wyvra/cloudai/CloudAIServiceOwnKey.h"
#include "platform/network/UrlError.h"
#include "tests/Wyvra/cloudai/CloudAnswersFixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace ds = wyvra::WyvraDataService;
namespace ai = wyvra::CloudAIService;
namespace fake = wyvra::testing::FakeProvider;

namespace wyvra {
namespace {

using Type = ds::AIRequestType;
using CloudProvider = ds::CloudAIProvider;

// The path alone does not identify the vendor: the xAI test below is served on this same path, so
// tests that care about the vendor also check the model, the key header or the usage record.
const char* openAIChatPath = "/v1/chat/completions";
const char* groqChatPath = "/openai/v1/chat/completions";

// Adds a shorthand for one own-key request and helpers that turn a thrown error into a value, so a
// test can go on to check requests and records after a failed call.
class OwnKeyAnswersTest : public testing::CloudAnswersFixture {
protected:
    // Blocks until the stream has ended and lets its exception through. The prompt and the user's
    // own text are deliberately different strings, so a usage record shows which of the two it was
    // built from.
    ai::OwnKeyStreamResult ask(Type type = Type::assistant, std::optional<QByteArray> image = std::nullopt)
    {
        // The fields are, in order, the request type, system prompt, user prompt, the text the
        // user typed and the optional image. Pieces are collected as they arrive, so they survive
        // a call that later throws.
        return testing::await(ai::streamWithOwnKey({type, u"system"_s, u"user prompt"_s, u"what the user typed"_s, image},
                                                   [this](const QString& piece) { pieces << piece; }));
    }
    // Runs the call and hands back whatever it threw, of any type. A call that returns normally is
    // recorded as a test failure, so even callers that ignore the result still assert that the
    // call fails.
    template <typename Call>
    std::exception_ptr failureOf(Call call)
    {
        try {
            call();
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "no failure";
        return nullptr;
    }
    // Rethrowing is the only way to look inside an exception_ptr. Since foreign errors are mapped
    // to validationFailed, a test that expects exactly that kind could not tell the two apart; the
    // tests here compare other kinds.
    static CloudAIError::Kind kindOf(const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const CloudAIError& cloud) {
            return cloud.kind();
        } catch (...) {
        }
        return CloudAIError::Kind::validationFailed; // not a cloud error
    }

    // Grows across every ask() in a test and is never cleared here; GoogleTest builds a new
    // fixture for each test, so nothing carries over between tests.
    QStringList pieces;
};

// Two different errors for two different gaps: no provider chosen gives notConfigured, a chosen
// provider without a key gives noAPIKey. Both are raised before any request goes out, and neither
// leaves a usage record.
TEST_F(OwnKeyAnswersTest, WithoutAnyKeyNothingIsSent)
{
    EXPECT_EQ(kindOf(failureOf([this] { ask(); })), CloudAIError::Kind::notConfigured);
    ds::setCloudAIProvider(CloudProvider::openai);
    const std::exception_ptr failure = failureOf([this] { ask(); });
    EXPECT_EQ(kindOf(failure), CloudAIError::Kind::noAPIKey);
    EXPECT_EQ(provider.requestCount(), 0);
    EXPECT_TRUE(usageObjects().isEmpty());
}

// A route may be replaced by the next one as long as the caller has received no text. Here the
// order is OpenAI's first model, its second model, then Groq, whose stream succeeds.
TEST_F(OwnKeyAnswersTest, AFailingRouteFallsBackWhileNothingReachedTheCaller)
{
    preferOwnKey(CloudProvider::openai, u"sk-openai"_s);
    // Storing this key is what makes Groq a fallback; providers without a key are not tried.
    ds::setAPIKey(u"gsk_groq"_s, CloudProvider::groq);
    // This reply has no use limit, so it answers both OpenAI attempts.
    provider.on("POST", openAIChatPath).reply(500, R"({"error":{"message":"down"}})");
    provider.on("POST", groqChatPath).sse({fake::openAI::delta(u"Hel"_s), fake::openAI::delta(u"lo"_s),
                                       fake::openAI::finish("stop"), fake::openAI::done()});

    const ai::OwnKeyStreamResult result = ask(Type::smartAssist);
    EXPECT_EQ(result.provider, CloudProvider::groq);
    EXPECT_EQ(result.model, u"llama-3.3-70b-versatile"_s);
    EXPECT_EQ(result.text, u"Hello"_s);
    EXPECT_TRUE(result.complete);
    // The failed attempts added nothing, so the caller sees one clean answer in stream order.
    EXPECT_EQ(pieces, (QStringList{u"Hel"_s, u"lo"_s}));

    // Both OpenAI routes (its two models) failed before the Groq one answered.
    const auto openAICalls = provider.requests("POST", openAIChatPath);
    // An ASSERT, since the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(openAICalls.size(), 2);
    EXPECT_EQ(openAICalls[0].header("Authorization"), "Bearer sk-openai");
    // OpenAI's default model reasons: a completion limit and no temperature.
    const QJsonObject openAIBody = openAICalls[0].json().object();
    EXPECT_TRUE(openAIBody.contains(u"max_completion_tokens"_s));
    EXPECT_FALSE(openAIBody.contains(u"temperature"_s));
    // The last request is the Groq one. Its model does take a temperature, and 0.5 is what a
    // smartAssist request sends.
    EXPECT_EQ(provider.lastRequest().json().object().value(u"temperature"_s), 0.5);
    EXPECT_EQ(provider.lastRequest().header("Authorization"), "Bearer gsk_groq");

    // Every attempt leaves its own record, in the order tried: two failures and one success make
    // three.
    const QList<QJsonObject> records = usageObjects();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].value(u"success"_s), false);
    EXPECT_EQ(records[0].value(u"provider"_s), u"openai"_s);
    EXPECT_EQ(records[0].value(u"model"_s), u"gpt-5.5"_s);
    EXPECT_EQ(records[1].value(u"model"_s), u"gpt-5.4-pro"_s);
    EXPECT_EQ(records[2].value(u"success"_s), true);
    EXPECT_EQ(records[2].value(u"provider"_s), u"groq"_s);
    EXPECT_EQ(records[2].value(u"requestType"_s), u"smartAssist"_s);
    EXPECT_EQ(records[2].value(u"prompt"_s), u"what the user typed"_s) << "the user's text, not the prompt";
    EXPECT_EQ(records[2].value(u"result"_s), u"Hello"_s);
}

// The counterpart of the fallback rule: once "Half" has reached the caller, another route would
// start a second answer behind it. So neither Groq's other model nor OpenAI is tried, although
// both are available.
TEST_F(OwnKeyAnswersTest, AFailureAfterTheFirstPieceEndsTheCall)
{
    preferOwnKey(CloudProvider::groq);
    ds::setAPIKey(u"sk-openai"_s, CloudProvider::openai);
    // The error arrives as an event inside a stream that has already begun, not as an HTTP status.
    provider.on("POST", groqChatPath).sse({fake::openAI::delta(u"Half"_s), fake::openAI::error(R"({"message":"overloaded","code":503})")});

    EXPECT_TRUE(failureOf([this] { ask(); }));
    EXPECT_EQ(pieces, QStringList{u"Half"_s});
    // One request rather than two shows that the second Groq model was skipped as well, not just
    // the other provider.
    EXPECT_EQ(provider.requests("POST", groqChatPath).size(), 1);
    EXPECT_TRUE(provider.requests("POST", openAIChatPath).isEmpty());
    const QList<QJsonObject> records = usageObjects();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(u"result"_s), u""_s);
    EXPECT_EQ(records[0].value(u"tokensUsed"_s), 4) << "the user's 19 characters alone";
}

// Word predictions are kept out of the usage records whether they succeed or fail, so the test
// runs one of each before it looks.
TEST_F(OwnKeyAnswersTest, WordPredictionsAndCancellationsLeaveNoRecord)
{
    preferOwnKey(CloudProvider::groq);
    // Limited to one use, so that the 500 scripted next on the same path answers the second call.
    provider.on("POST", groqChatPath).sse({fake::openAI::delta(u"a, b"_s), fake::openAI::done()}).times(1);
    ask(Type::wordPrediction);
    provider.on("POST", groqChatPath).reply(500, "{}");
    failureOf([this] { ask(Type::wordPrediction); });
    EXPECT_TRUE(usageObjects().isEmpty());
}

// Groq offers two candidates here, the chosen llama-3.1-8b-instant and the default
// llama-3.3-70b-versatile. With an image both are switched to qwen/qwen3.8-27b, and the duplicate
// is dropped; otherwise the failing request would simply be sent again unchanged.
TEST_F(OwnKeyAnswersTest, AnImageMovesEachRouteToAVisionModelOnce)
{
    preferOwnKey(CloudProvider::groq);
    ds::setCloudModel(u"llama-3.1-8b-instant"_s, CloudProvider::groq);
    provider.on("POST", groqChatPath).reply(400, R"({"error":{"message":"bad"}})");
    // The \xd8 escape ends before the "j", which is not a hex digit. A letter from a to f in that
    // place would become part of the escape.
    failureOf([this] { ask(Type::rephrase, QByteArray("\xff\xd8jpeg")); });
    const auto calls = provider.requests("POST", groqChatPath);
    ASSERT_EQ(calls.size(), 1) << "both Groq models become the same vision model";
    EXPECT_EQ(calls[0].json().object().value(u"model"_s), u"qwen/qwen3.8-27b"_s);
}

// The collector is a bounded copy beside the full result. The first two pieces bring it to 300000
// + 300000 = 600000 units; the second one crosses the limit and is still stored whole, after which
// "tail" is refused. The callback and the result are not bounded, hence three pieces and 600004
// units.
TEST_F(OwnKeyAnswersTest, TheCollectingFormStopsFillingAtItsLimitButHandsOnEveryPiece)
{
    preferOwnKey(CloudProvider::groq);
    const QString big = QString(u'x').repeated(300000);
    provider.on("POST", groqChatPath).sse({fake::openAI::delta(big), fake::openAI::delta(big), fake::openAI::delta(u"tail"_s),
                                       fake::openAI::done()});
    // Shared between the test and the running stream, so the collected text can still be read here
    // once the call is over.
    auto collector = std::make_shared<ai::TextAccumulator>();
    const ai::OwnKeyStreamResult result = testing::await(ai::streamWithOwnKeyCollecting(
        {Type::sentenceCorrection, u"s"_s, u"u"_s, u"u"_s, std::nullopt}, collector, [this](const QString& p) { pieces << p; }));
    EXPECT_EQ(collector->text().size(), 600000) << "the crossing piece whole, the next one not";
    EXPECT_EQ(pieces.size(), 3);
    EXPECT_EQ(result.text.size(), 600004);
}

// Clearing discards the text but not the fact that some was once emitted, so a reader of emitted()
// still learns about it after a reset.
TEST_F(OwnKeyAnswersTest, ResetEmptiesTheTextButKeepsTheEmittedMark)
{
    ai::TextAccumulator accumulator;
    accumulator.append(u"abc"_s, 10, false);
    int resets = 0;
    ai::clearOnReset(accumulator, [&resets] { ++resets; });
    EXPECT_EQ(accumulator.text(), u""_s);
    EXPECT_TRUE(accumulator.emitted());
    EXPECT_EQ(resets, 1);
    // The callback is optional; clearing without one has to work too, and the earlier callback is
    // not kept and called again.
    ai::clearOnReset(accumulator, {});
    EXPECT_EQ(resets, 1);
}

// Sends the same question twice, first through the proxy and then with the user's key. The
// difference to watch is where the profile goes: into the single prompt string on the proxy route,
// into the system message on the own-key route.
TEST_F(OwnKeyAnswersTest, TheAssistantAnswerGoesThroughTheProxyUnlessTheUserPrefersTheirKey)
{
    ds::setShareInformation(true);
    ds::setProfileName(u"Ada"_s);
    // A stored key and a chosen provider do not change the route by themselves; only the
    // preference set further down does.
    ds::setAPIKey(u"sk-openai"_s, CloudProvider::openai);
    ds::setCloudAIProvider(CloudProvider::openai);
    // No finish event is scripted, just text and the end marker, and the answer still counts as
    // complete.
    backend.on("POST", "/api/v1/ai/proxy/stream").sse({fake::proxy::text(u"Hi"_s), fake::proxy::done()});

    EXPECT_TRUE(testing::await(ai::answerAssistant({u"hello"_s, false, {7}, true, {u"notion"_s}}, {},
                                                   [this](const QString& p) { pieces << p; })));
    const QJsonObject body = backend.lastRequest().json().object();
    // Only the two ends are compared, since the profile leads and the labelled message closes the
    // prompt, with room for other blocks between them.
    EXPECT_TRUE(body.value(u"prompt"_s).toString().startsWith(u"USER PROFILE"_s));
    EXPECT_TRUE(body.value(u"prompt"_s).toString().endsWith(u"CURRENT MESSAGE FROM USER:\nhello"_s));
    EXPECT_EQ(body.value(u"requestType"_s), u"assistant"_s);
    EXPECT_TRUE(provider.requests().isEmpty());

    ds::setPrefersOwnKey(true);
    provider.on("POST", openAIChatPath).sse({fake::openAI::delta(u"Own"_s), fake::openAI::done()});
    EXPECT_TRUE(testing::await(ai::answerAssistant({u"hello"_s, false, {7}, true, {}}, {}, [](const QString&) {})));
    const QJsonObject own = provider.lastRequest().json().object();
    // In the OpenAI format the system text is the first entry of the messages and the user's text
    // the second.
    const QJsonArray messages = own.value(u"messages"_s).toArray();
    const QString system = messages.at(0).toObject().value(u"content"_s).toString();
    EXPECT_TRUE(system.startsWith(u"You are Wyvra AI"_s));
    EXPECT_TRUE(system.contains(u"USER PROFILE"_s));
    EXPECT_TRUE(system.endsWith(u"Keep replies concise and natural to read aloud."_s)) << "the speech caveat last";
    EXPECT_EQ(messages.at(1).toObject().value(u"content"_s), u"hello"_s) << "no profile in the user prompt";
}

// Personal replies do not use the fallback list. Groq has a key here as well, yet only xAI is
// asked, both when it answers and when it fails.
TEST_F(OwnKeyAnswersTest, APersonalReplyAsksOnlyTheChosenProviderAndRemembersTheTurn)
{
    preferOwnKey(CloudProvider::xai);
    ds::setAPIKey(u"gsk_groq"_s, CloudProvider::groq);
    ds::setAIMemoryEnabled(true);
    // Used up by the first call, which leaves the path free for the 503 scripted later. The blanks
    // around the answer are there to show that the remembered turn is trimmed.
    provider.on("POST", openAIChatPath).sse({fake::openAI::delta(u"  I miss you too "_s), fake::openAI::done()}).times(1);
    testing::await(ai::personalReply(u"miss you"_s, u"kb"_s, u"de"_s, {}, [](const QString&) {}));

    const QJsonObject body = provider.lastRequest().json().object();
    EXPECT_EQ(body.value(u"model"_s), u"grok-4"_s);
    EXPECT_EQ(body.value(u"temperature"_s), 0.7);
    EXPECT_TRUE(body.value(u"messages"_s).toArray().at(0).toObject().value(u"content"_s).toString().endsWith(
        u"Write your answer in German, the language the user is typing in, unless they ask for another language."_s));
    // The double writes a turn as scope, request type, user text and answer, joined by bars.
    EXPECT_EQ(memory.turns, QStringList{u"kb|personalReply|miss you|I miss you too"_s});
    // A personal reply also stamps the time of the last conversation turn, under a key that ends
    // in the user's id.
    EXPECT_TRUE(suite().object(u"wyvra_conversation_last_turn_at_u42"_s).isValid());
    const QList<QJsonObject> records = usageObjects();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(u"prompt"_s), u"miss you"_s);

    provider.on("POST", openAIChatPath).reply(503, "{}");
    EXPECT_THROW(testing::await(ai::personalReply(u"again"_s, u"kb"_s, std::nullopt, {}, [](const QString&) {})), CloudAIError);
    EXPECT_TRUE(provider.requests("POST", groqChatPath).isEmpty()) << "no other provider is tried";
    // The failed reply is recorded too, which brings the count from one to two.
    EXPECT_EQ(usageObjects().size(), 2);
}

// The document travels as text in the user message: a line naming the file, its contents, a blank
// line, then the request. Anthropic's format keeps the system prompt in a field of its own, so the
// first message is already the user's.
TEST_F(OwnKeyAnswersTest, AnAttachmentAskSendsTheDocumentInsideTheUserText)
{
    preferOwnKey(CloudProvider::claude);
    provider.on("POST", "/v1/messages").sse({fake::anthropic::start(), fake::anthropic::delta(u"Summary."_s),
                                             fake::anthropic::stop("end_turn")});
    // Of the last three fields, the second holds image bytes, the third the document's text and
    // the fourth the file name used in the label.
    ai::AskAttachment attachment{{}, std::nullopt, u"Quarterly numbers"_s, u"report.txt"_s};
    EXPECT_TRUE(testing::await(ai::askWithAttachment({.text = u"summarise"_s, .requestType = Type::smartAssist,
                                                      .attachment = attachment},
                                                     {}, [](const QString&) {})));
    const QJsonObject body = provider.lastRequest().json().object();
    EXPECT_TRUE(body.value(u"system"_s).toString().endsWith(u"never say you are an AI or that you cannot see images."_s));
    EXPECT_EQ(body.value(u"messages"_s).toArray().at(0).toObject().value(u"content"_s),
              u"Attached file \"report.txt\":\nQuarterly numbers\n\nsummarise"_s);

    ai::AskAttachment unreadable{{}, std::nullopt, u""_s, u"scan.bin"_s};
    try {
        testing::await(ai::askWithAttachment({.text = u"x"_s, .requestType = Type::smartAssist, .attachment = unreadable}, {},
                                             [](const QString&) {}));
        // Reached only if the call did not throw; without it the test would pass silently in that
        // case.
        ADD_FAILURE();
    } catch (const CloudAIError& error) {
        EXPECT_EQ(error.errorDescription(), u"Wyvra couldn't read this file. Try another one."_s);
    }
}

// A complete keyboard exchange is stored twice, as a memory turn and as a post to the backend. An
// answer cut off by its length limit is stored in neither place, although the call returns false
// instead of throwing.
TEST_F(OwnKeyAnswersTest, AKeyboardAskKeepsACompleteExchangeOnTheBackendAndInMemory)
{
    ds::setAIMemoryEnabled(true);
    preferOwnKey(CloudProvider::groq);
    backend.on("POST", "/api/v1/keyboard/context").reply(200, "{}");
    provider.on("POST", groqChatPath).sse({fake::openAI::delta(u"Sure."_s), fake::openAI::finish("stop"), fake::openAI::done()});
    EXPECT_TRUE(testing::await(ai::askWithAttachment({.text = u"reply to him"_s, .requestType = Type::personalReply,
                                                      .memoryScope = u"kb"_s, .keyboardRequest = true},
                                                     {}, [](const QString&) {})));
    EXPECT_EQ(memory.turns, QStringList{u"kb|personalReply|reply to him|Sure."_s});
    // The answer does not wait for the post to the backend, so the test has to before it reads the
    // requests.
    ASSERT_TRUE(backend.waitForRequests(1));
    const auto sent = backend.requests("POST", u"/api/v1/keyboard/context");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().json().object().value(u"prompt"_s), u"reply to him"_s);
    EXPECT_EQ(sent.first().json().object().value(u"response"_s), u"Sure."_s);

    // Cut off: neither kept nor sent.
    provider.clearRoutes();
    provider.on("POST", groqChatPath).sse({fake::openAI::delta(u"Hal"_s), fake::openAI::finish("length"), fake::openAI::done()});
    EXPECT_FALSE(testing::await(ai::askWithAttachment({.text = u"again"_s, .requestType = Type::personalReply,
                                                       .memoryScope = u"kb"_s, .keyboardRequest = true},
                                                      {}, [](const QString&) {})));
    // Gives queued work a chance to run first; checked at once, the counts could look right merely
    // because an unwanted post had not left yet.
    deliverPosted();
    EXPECT_EQ(memory.turns.size(), 1);
    EXPECT_EQ(backend.requests("POST", u"/api/v1/keyboard/context").size(), 1);
}

// No own key is preferred, so the request would take the proxy route. The attachment has its bytes
// in hand, yet the call is refused with the sentence the user sees, and the backend gets no
// request.
TEST_F(OwnKeyAnswersTest, OnTheProxyRouteAPhotoStillUploadingFailsBeforeAnythingIsSent)
{
    ai::AskAttachment uploading{{}, QByteArray("jpeg"), std::nullopt, u"photo.jpg"_s};
    try {
        testing::await(ai::askWithAttachment({.text = u"caption"_s, .requestType = Type::smartAssist, .attachment = uploading},
                                             {}, [](const QString&) {}));
        ADD_FAILURE();
    } catch (const CloudAIError& error) {
        EXPECT_EQ(error.errorDescription(), u"The photo isn't uploaded yet. Click it to retry."_s);
    }
    EXPECT_EQ(backend.requestCount(), 0);
}

// Writing has its own system prompt for all that the request type is smartAssist. It is counted as
// usage but is no conversation turn, so the turn timestamp stays unset.
TEST_F(OwnKeyAnswersTest, WritingGenerationUsesItsOwnPromptAndReportsUsage)
{
    preferOwnKey(CloudProvider::gemini);
    // Gemini carries the model in the URL instead of the body, so matching this path also checks
    // the model. The pattern is anchored only at its start, which lets a query string follow.
    provider.on("POST", QRegularExpression(u"^/v1beta/models/gemini-3.1-pro-preview:streamGenerateContent"_s))
        .sse({fake::gemini::text(u"Done"_s, "STOP")});
    EXPECT_TRUE(testing::await(ai::generateWriting(u"summarise this"_s, Type::smartAssist, std::nullopt, {},
                                                   [](const QString&) {})));
    const QJsonObject body = provider.lastRequest().json().object();
    EXPECT_EQ(body.value(u"systemInstruction"_s).toObject().value(u"parts"_s).toArray().at(0).toObject().value(u"text"_s),
              ai::writingSystemPrompt());
    const QList<QJsonObject> records = usageObjects();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(u"result"_s), u"Done"_s);
    EXPECT_FALSE(suite().object(u"wyvra_conversation_last_turn_at_u42"_s).isValid());
}

} // namespace
} // namespace wyvra

namespace wyvra {
namespace {

// How each route's stream ends an answer: complete, cut off or declined after some text, and cut
// off or declined before any (a failure with the sentence the user sees).
class AnswerEndingsTest : public testing::CloudAnswersFixture {};

// Each row is one stream and its expected outcome. With text, a normal stop returns true and a cut
// or refusal returns false, keeping the text. Without text there is nothing to keep, so the call
// throws a sentence that tells a cut-off from a refusal.
TEST_F(AnswerEndingsTest, EveryRouteEndsAnAnswerAsItsStreamSays)
{
    enum class Route { proxy, groq, gemini, claude };
    struct Case {
        Route route;
        QList<QByteArray> events;
        std::optional<bool> complete; // nothing: the call fails with `failure`
        QString failure;
        QStringList pieces;
    };
    const QString gemini = u"^/v1beta/models/gemini-3.1-pro-preview:streamGenerateContent"_s;
    // The vendors name the same endings differently: "stop" and "end_turn" are normal, "length",
    // "MAX_TOKENS" and "max_tokens" are cuts, "content_filter", "SAFETY" and "refusal" are
    // refusals.
    const std::vector<Case> cases = {
        {Route::proxy, {fake::proxy::text(u"All"_s), fake::proxy::finish("stop"), fake::proxy::done()}, true, {}, {u"All"_s}},
        {Route::proxy, {fake::proxy::text(u"Ha"_s), fake::proxy::finish("length"), fake::proxy::done()}, false, {}, {u"Ha"_s}},
        {Route::groq, {fake::openAI::delta(u"All"_s), fake::openAI::finish("stop"), fake::openAI::done()}, true, {}, {u"All"_s}},
        {Route::groq, {fake::openAI::delta(u"Ha"_s), fake::openAI::finish("length"), fake::openAI::done()}, false, {}, {u"Ha"_s}},
        {Route::groq, {fake::openAI::finish("length"), fake::openAI::done()}, std::nullopt, testing::cutOffText, {}},
        {Route::groq, {fake::openAI::finish("content_filter"), fake::openAI::done()}, std::nullopt, testing::declinedText, {}},
        {Route::gemini, {fake::gemini::text(u"Ha"_s, "MAX_TOKENS")}, false, {}, {u"Ha"_s}},
        {Route::gemini, {fake::gemini::blocked("SAFETY")}, std::nullopt, testing::declinedText, {}},
        {Route::claude, {fake::anthropic::start(), fake::anthropic::delta(u"All"_s), fake::anthropic::stop("end_turn")}, true, {}, {u"All"_s}},
        {Route::claude, {fake::anthropic::start(), fake::anthropic::delta(u"No"_s), fake::anthropic::stop("refusal")}, false, {}, {u"No"_s}},
        {Route::claude, {fake::anthropic::start(), fake::anthropic::stop("max_tokens")}, std::nullopt, testing::cutOffText, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events.join().toStdString());
        // Routes from the previous row have no use limit and would otherwise still be there to
        // answer this one.
        provider.clearRoutes();
        backend.clearRoutes();
        switch (c.route) {
        case Route::proxy:
            // Set explicitly because the preference outlives a row; that way rows can be reordered
            // or added without changing the route taken.
            ds::setPrefersOwnKey(false);
            backend.on("POST", "/api/v1/ai/proxy/stream").sse(c.events);
            break;
        case Route::groq:
            preferOwnKey(CloudProvider::groq);
            provider.on("POST", groqChatPath).sse(c.events);
            break;
        case Route::gemini:
            preferOwnKey(CloudProvider::gemini);
            provider.on("POST", QRegularExpression(gemini)).sse(c.events);
            break;
        case Route::claude:
            preferOwnKey(CloudProvider::claude);
            provider.on("POST", "/v1/messages").sse(c.events);
            break;
        }
        QStringList pieces;
        // Stays without a value if the call throws, which is exactly what the failing rows expect.
        // Errors of other types are not caught and fail the test.
        std::optional<bool> complete;
        QString failure;
        try {
            complete = testing::await(ai::generateWriting(u"write"_s, Type::rephrase, std::nullopt, {},
                                                          [&pieces](const QString& piece) { pieces << piece; }));
        } catch (const CloudAIError& error) {
            failure = error.errorDescription().value_or(QString());
        }
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(pieces, c.pieces);
    }
    deliverPosted();
}

} // namespace
} // namespace wyvra
