#include "Wyvra/cloudai/ProxyStream.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "platform/network/UrlError.h"
#include "platform/time/MainThread.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"
#include "tests/support/FakeProvider.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::AIRequestType;
using WyvraDataService::CloudAIProvider;
namespace proxy = testing::FakeProvider::proxy;

constexpr auto streamPath = "/api/v1/ai/proxy/stream";

class ProxyStreamTest : public testing::CloudAITestFixture {
protected:
    struct Outcome {
        QStringList deltas;
        int resets = 0;
        std::optional<bool> complete;
        std::optional<QString> error; // the user's sentence
        std::optional<int> status;    // of an httpError
        QString body;                 // of an httpError
        bool allOnMainThread = true;
    };

    Outcome stream(AIRequestType type = AIRequestType::assistant, bool withReset = true, platform::UrlCancelToken cancel = {},
                   std::function<void(const QString&)> alsoOnDelta = {})
    {
        Outcome outcome;
        CloudAIService::ResetHandler onReset;
        if (withReset)
            onReset = [&outcome] { ++outcome.resets; };
        try {
            outcome.complete = testing::await(CloudAIService::streamViaProxy(
                {.prompt = u"Hello there"_s, .requestType = type}, onReset,
                [&outcome, alsoOnDelta](const QString& piece) {
                    outcome.deltas << piece;
                    outcome.allOnMainThread = outcome.allOnMainThread && platform::MainThread::isCurrent();
                    if (alsoOnDelta)
                        alsoOnDelta(piece);
                },
                cancel));
        } catch (const CloudAIError& error) {
            outcome.error = error.errorDescription();
            if (error.kind() == CloudAIError::Kind::httpError) {
                outcome.status = error.statusCode();
                outcome.body = error.text();
            }
        }
        return outcome;
    }

    json::Value lastBody() { return json::Value::parse(backend.lastRequest().body.toStdString()); }
};


TEST_F(ProxyStreamTest, EventsBecomePiecesResetsAndTheCompletionFlag)
{
    struct Case {
        const char* name;
        QList<QByteArray> events;
        QStringList deltas;
        int resets;
        std::optional<bool> complete;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {"pieces in order", {proxy::text(u"Hel"_s), proxy::text(u"lo"_s), proxy::done()}, {u"Hel"_s, u"lo"_s}, 0, true, {}},
        {"done before text", {proxy::done(), proxy::text(u"late"_s)}, {}, 0, true, {}},
        {"other reasons leave the flag", {proxy::text(u"a"_s), proxy::finish("stop"), proxy::done()}, {u"a"_s}, 0, true, {}},
        {"length clears the flag for good, later text still arrives",
         {proxy::text(u"a"_s), proxy::finish("length"), proxy::text(u"b"_s), proxy::finish("stop"), proxy::done()},
         {u"a"_s, u"b"_s}, 0, false, {}},
        {"blocked", {proxy::finish("blocked"), proxy::done()}, {}, 0, false, {}},
        {"a reason beside text delivers nothing", {testing::FakeProvider::event(R"({"finishReason":"stop","text":"x"})"), proxy::done()}, {}, 0, true, {}},
        {"a null reason is no reason", {testing::FakeProvider::event(R"({"finishReason":null,"text":"x"})"), proxy::done()}, {u"x"_s}, 0, true, {}},
        {"reset", {proxy::text(u"a"_s), proxy::reset(), proxy::text(u"b"_s), proxy::done()}, {u"a"_s, u"b"_s}, 1, true, {}},
        {"reset false with text", {testing::FakeProvider::event(R"({"reset":false,"text":"x"})"), proxy::done()}, {u"x"_s}, 0, true, {}},
        {"reset beside text", {testing::FakeProvider::event(R"({"reset":true,"text":"x"})"), proxy::done()}, {}, 1, true, {}},
        {"empty text", {testing::FakeProvider::event(R"({"text":""})"), proxy::done()}, {}, 0, true, {}},
        {"not JSON, not an object, other fields",
         {testing::FakeProvider::event("hello"), testing::FakeProvider::event("[1,2]"), testing::FakeProvider::line("event: ping"),
          testing::FakeProvider::line(": keep-alive"), proxy::text(u"a"_s), proxy::done()},
         {u"a"_s}, 0, true, {}},
        {"[DONE] without the space is no end", {testing::FakeProvider::line("data:[DONE]")}, {}, 0, {}, testing::cutOffText},
        {"an end without [DONE] is cut off, text or not", {proxy::text(u"a"_s)}, {u"a"_s}, 0, {}, testing::cutOffText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearRoutes();
        backend.on("POST", streamPath).sse(c.events);
        const Outcome outcome = stream();
        EXPECT_EQ(outcome.deltas, c.deltas);
        EXPECT_EQ(outcome.resets, c.resets);
        EXPECT_EQ(outcome.complete, c.complete);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_TRUE(outcome.allOnMainThread);
    }
}

TEST_F(ProxyStreamTest, LinesEndAtLfCrOrCrlfAlsoAcrossChunks)
{
    backend.on("POST", streamPath)
        .chunks({"data: {\"text\":\"a\"}\r", "\ndata: {\"text\":\"b\"}\rdata: {\"te", "xt\":\"c\"}\n\ndata: [DO", "NE]\r\n"});
    const Outcome outcome = stream();
    EXPECT_EQ(outcome.deltas, (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(outcome.complete, true);
}

TEST_F(ProxyStreamTest, AResetWithoutHandlerDoesNothing)
{
    backend.on("POST", streamPath).sse({proxy::reset(), proxy::text(u"a"_s), proxy::done()});
    const Outcome outcome = stream(AIRequestType::assistant, false);
    EXPECT_EQ(outcome.deltas, QStringList{u"a"_s});
    EXPECT_EQ(outcome.complete, true);
}

TEST_F(ProxyStreamTest, AnErrorEventEndsTheStreamAsA502InTheBackendsShape)
{
    backend.on("POST", streamPath).sse({proxy::text(u"a"_s), proxy::error(u"upstream timeout"_s), proxy::text(u"b"_s), proxy::done()});
    Outcome outcome = stream();
    EXPECT_EQ(outcome.deltas, QStringList{u"a"_s});
    EXPECT_EQ(outcome.status, 502);
    EXPECT_EQ(json::Value::parse(outcome.body.toStdString()),
              json::Value::parse(R"({"statusCode":502,"error":"StreamError","message":"upstream timeout","path":"/api/v1/ai/proxy/stream"})"));
    EXPECT_EQ(outcome.error, u"Wyvra AI couldn't complete that request. Please try again."_s);

    backend.clearRoutes();
    backend.on("POST", streamPath).sse({proxy::error(u"You have used all of today's answers."_s, u"quota"_s)});
    outcome = stream();
    EXPECT_EQ(json::Value::parse(outcome.body.toStdString())["code"], "quota");
    EXPECT_EQ(outcome.error, u"You have used all of today's answers."_s);
}

TEST_F(ProxyStreamTest, AFailureStatusIsCheckedBeforeAnyEvent)
{
    backend.on("POST", streamPath).reply(429, R"({"statusCode":429,"path":"/api/v1/ai/proxy/stream","message":"slow down"})");
    const Outcome outcome = stream();
    EXPECT_EQ(outcome.status, 429);
    EXPECT_EQ(outcome.error, u"Too many requests right now. Wait a moment and try again."_s);
    EXPECT_EQ(clientErrors().size(), 1);
}

TEST_F(ProxyStreamTest, TheRequestCarriesTheBackendsHeadersAndOnlyTheFieldsThatApply)
{
    backend.on("POST", streamPath).sse({proxy::done()});
    signIn(u"session-token"_s);
    WyvraDataService::setCurrentUserId(u"42"_s);
    WyvraDataService::setAIMemoryEnabled(true);

    testing::await(CloudAIService::streamViaProxy(
        {.prompt = u"Hi"_s, .requestType = AIRequestType::rephrase, .keyboardLanguage = u"fr"_s, .targetLanguage = u"de"_s},
        {}, [](const QString&) {}));
    const auto first = backend.lastRequest();
    EXPECT_EQ(first.header("Authorization"), "Bearer session-token");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_EQ(first.header("X-Wyvra-Messages"), "1");
    EXPECT_FALSE(first.header("Accept-Language").isEmpty());
    const QByteArray firstKey = first.header("X-Idempotency-Key");
    EXPECT_EQ(firstKey.size(), 36);
    EXPECT_EQ(firstKey, firstKey.toUpper());

    json::Value body = lastBody();
    // No provider chosen: Gemini and its first model.
    EXPECT_EQ(body["provider"], "gemini");
    EXPECT_EQ(body["model"], WyvraDataService::defaultModel(CloudAIProvider::gemini).toStdString());
    EXPECT_EQ(body["prompt"], "Hi");
    EXPECT_EQ(body["requestType"], "rephrase");
    EXPECT_EQ(body["userId"], "42");
    EXPECT_EQ(body["deviceId"], WyvraDataService::deviceId().toStdString());
    EXPECT_EQ(body["memoryEnabled"], true);
    EXPECT_TRUE(body["conversationKey"].is_string());
    for (const char* absent : {"attachmentIds", "voiceInput", "integrationProviders", "keyboardLanguage", "targetLanguage"})
        EXPECT_FALSE(body.contains(absent)) << absent;

    WyvraDataService::setCloudAIProvider(CloudAIProvider::claude);
    WyvraDataService::setCloudModel(u"claude-x"_s, CloudAIProvider::claude);
    testing::await(CloudAIService::streamViaProxy({u"Hi"_s, AIRequestType::translate, QList<int>{7, 9}, true,
                                                   {u"github"_s}, u"en"_s, u"de"_s},
                                                  {}, [](const QString&) {}));
    EXPECT_NE(backend.lastRequest().header("X-Idempotency-Key"), firstKey);
    body = lastBody();
    EXPECT_EQ(body["provider"], "claude");
    EXPECT_EQ(body["model"], "claude-x");
    EXPECT_EQ(body["attachmentIds"], json::Value::parse("[7,9]"));
    EXPECT_EQ(body["voiceInput"], true);
    EXPECT_EQ(body["integrationProviders"], json::Value::parse(R"(["github"])"));
    EXPECT_EQ(body["targetLanguage"], "de");
    EXPECT_FALSE(body.contains("keyboardLanguage"));
}

TEST_F(ProxyStreamTest, SignedOutTheRequestHasNoUserAndNoToken)
{
    backend.on("POST", streamPath).sse({proxy::done()});
    testing::await(CloudAIService::streamViaProxy(
        {.prompt = u"Hi"_s, .requestType = AIRequestType::assistant, .attachmentIds = QList<int>{}}, {},
        [](const QString&) {}));
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
    const json::Value body = lastBody();
    EXPECT_TRUE(body["userId"].is_null());
    EXPECT_FALSE(body.contains("attachmentIds"));
}

TEST_F(ProxyStreamTest, AOneShotRequestHasAConversationKeyOfItsOwn)
{
    backend.on("POST", streamPath).sse({proxy::done()});
    testing::await(CloudAIService::streamViaProxy({.prompt = u"Hi"_s, .requestType = AIRequestType::assistant}, {},
                                                  [](const QString&) {}));
    const std::string ongoing = lastBody()["conversationKey"].get<std::string>();
    testing::await(CloudAIService::streamViaProxy({.prompt = u"Hi"_s, .requestType = AIRequestType::assistant}, {},
                                                  [](const QString&) {}));
    EXPECT_EQ(lastBody()["conversationKey"], ongoing);
    testing::await(CloudAIService::streamViaProxy(
        {.prompt = u"Hi"_s, .requestType = AIRequestType::assistant, .oneShot = true}, {}, [](const QString&) {}));
    const std::string oneShot = lastBody()["conversationKey"].get<std::string>();
    EXPECT_TRUE(QString::fromStdString(oneShot).startsWith(u"oneshot-"_s));
    EXPECT_NE(oneShot, "oneshot-" + ongoing);
}

TEST_F(ProxyStreamTest, CancellingStopsTheRequestAtOnce)
{
    auto& live = backend.on("POST", streamPath).live();
    live.writeEvent(proxy::text(u"first"_s).chopped(2));
    platform::UrlCancelToken cancel;
    bool cancelled = false;
    try {
        stream(AIRequestType::assistant, true, cancel, [cancel](const QString&) { cancel.cancel(); });
    } catch (const platform::UrlError& error) {
        cancelled = error.code() == platform::UrlError::Cancelled;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(testing::waitUntil([&] { return live.clientClosed(); }));
}

TEST_F(ProxyStreamTest, ALostConnectionIsTheTransportsError)
{
    backend.on("POST", streamPath).sse({proxy::text(u"a"_s), proxy::text(u"b"_s)}).dropAfterBody(10);
    bool lost = false;
    try {
        stream();
    } catch (const platform::UrlError& error) {
        lost = error.code() == platform::UrlError::NetworkConnectionLost;
    }
    EXPECT_TRUE(lost);
}

TEST_F(ProxyStreamTest, TheCollectingFormKeepsAtMostTheLimitButDeliversEveryPiece)
{
    const QString big(CloudAIService::collectedAnswerLimit / 2, u'x');
    backend.on("POST", streamPath)
        .sse({proxy::text(big), proxy::text(big), proxy::text(u"over"_s), proxy::reset(), proxy::text(u"again"_s),
              proxy::done()});
    auto accumulator = std::make_shared<CloudAIService::TextAccumulator>();
    QStringList deltas;
    int resets = 0;
    testing::await(CloudAIService::streamViaProxy(
        {.prompt = u"Hi"_s, .requestType = AIRequestType::assistant}, accumulator, [&] { ++resets; }, [&](const QString& piece) { deltas << piece.left(5); }));
    EXPECT_EQ(deltas, (QStringList{u"xxxxx"_s, u"xxxxx"_s, u"over"_s, u"again"_s}));
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(accumulator->text(), u"again"_s);
    EXPECT_TRUE(accumulator->emitted());
}

// The limit counts UTF-8 bytes as the encoder writes them: four for a pair of surrogates, and a
// lone surrogate as its replacement.
TEST(TextAccumulatorTest, CountsTheBytesTheTextHasInUtf8)
{
    QList<QString> pieces{u"a"_s, u"é"_s, u"न"_s, u"😀"_s, QString(QChar(0xD83D)), QString(QChar(0xDE00)) + u"x"_s,
                          u"mixed é न 😀"_s};
    // Each kind after runs of ASCII of every length around the eight units counted at once, so that
    // it falls at every place in a group of eight, a pair of surrogates across two groups too.
    for (const QString& kind : {u"é"_s, u"न"_s, u"😀"_s, QString(QChar(0xD83D)), QString(QChar(0xDE00))})
        for (int ascii = 0; ascii <= 18; ++ascii)
            pieces << QString(ascii, u'a') + kind + u"tail of ascii"_s;
    for (const QString& piece : pieces) {
        SCOPED_TRACE(piece.toStdString());
        const qsizetype bytes = piece.toUtf8().size();
        CloudAIService::TextAccumulator below;
        below.append(piece, bytes);
        below.append(u"kept"_s, bytes + 1);
        EXPECT_EQ(below.text(), piece + u"kept"_s);
        CloudAIService::TextAccumulator at;
        at.append(piece, bytes);
        at.append(u"dropped"_s, bytes);
        EXPECT_EQ(at.text(), piece);
    }
}

TEST(TextAccumulatorTest, DropsPiecesOnceTheLimitIsReachedUnlessForced)
{
    CloudAIService::TextAccumulator accumulator;
    accumulator.append(u""_s, 4);
    EXPECT_FALSE(accumulator.emitted());
    accumulator.append(u"é"_s, 4);  // 2 bytes
    accumulator.append(u"abc"_s, 4); // kept: 2 < 4; now 5 bytes
    accumulator.append(u"d"_s, 4);
    EXPECT_EQ(accumulator.text(), u"éabc"_s);
    accumulator.append(u"e"_s, 4, true);
    EXPECT_EQ(accumulator.text(), u"éabce"_s);
    accumulator.clear();
    EXPECT_EQ(accumulator.text(), u""_s);
    EXPECT_TRUE(accumulator.emitted());
    accumulator.append(u"f"_s, 4);
    EXPECT_EQ(accumulator.text(), u"f"_s);
}

} // namespace
} // namespace wyvra
