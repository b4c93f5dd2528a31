#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/cloudai/UsageRecords.h"
#include "Wyvra/core/BackendReachability.h"
#include "tests/Wyvra/cloudai/CloudMemoryDouble.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/ManualClock.h"

#include "platform/network/UrlError.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace ds = wyvra::WyvraDataService;
namespace ai = wyvra::CloudAIService;

namespace wyvra {
namespace {

using Type = ds::AIRequestType;

ai::UsageOutcome request(Type type, const QString& prompt, const QString& result = {})
{
    ai::UsageOutcome r;
    r.provider = u"openai"_s;
    r.requestType = type;
    r.model = u"gpt-5.5"_s;
    r.prompt = prompt;
    r.result = result;
    r.started.start();
    return r;
}

class UsageLoggingTest : public testing::BackendTestFixture {
protected:
    UsageLoggingTest()
    {
        ds::setCurrentUserId(u"42"_s);
        BackendReachability::resetForTesting(); // records are dropped while backing off
        backend.on("POST", "/api/v1/ai/log-usage").reply(200, "{}");
        backend.on("POST", "/api/v1/ai/log-client-error").reply(200, "{}");
    }

    // The one usage record the backend received.
    QJsonObject onlyRecord()
    {
        EXPECT_TRUE(backend.waitForRequests(1));
        const auto records = backend.requests("POST", u"/api/v1/ai/log-usage");
        EXPECT_EQ(records.size(), 1);
        return records.isEmpty() ? QJsonObject() : records.first().json().object();
    }
};

TEST_F(UsageLoggingTest, ASuccessRecordCarriesTheCappedTextsAndTheWholeEstimate)
{
    signIn(u"token-1"_s);
    ai::logUsage(request(Type::assistant, QString(u'p').repeated(9000), QString(u'r').repeated(20000)));

    const QJsonObject record = onlyRecord();
    EXPECT_EQ(record.value(u"provider"_s), u"openai"_s);
    EXPECT_EQ(record.value(u"requestType"_s), u"assistant"_s);
    EXPECT_EQ(record.value(u"model"_s), u"gpt-5.5"_s);
    EXPECT_EQ(record.value(u"prompt"_s).toString(), QString(u'p').repeated(8000));
    EXPECT_EQ(record.value(u"result"_s).toString(), QString(u'r').repeated(16000));
    EXPECT_EQ(record.value(u"success"_s), true);
    EXPECT_TRUE(record.value(u"latencyMs"_s).isDouble());
    EXPECT_GE(record.value(u"latencyMs"_s).toInt(-1), 0);
    EXPECT_EQ(record.value(u"tokensUsed"_s), 7250);
    EXPECT_EQ(record.value(u"deviceId"_s), ds::deviceId());
    EXPECT_EQ(record.value(u"source"_s), u"byok"_s);
    EXPECT_EQ(record.value(u"kind"_s), u"text"_s);
    EXPECT_EQ(record.value(u"userId"_s), u"42"_s);
    EXPECT_FALSE(record.contains(u"errorMessage"_s));
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-1");
}

TEST_F(UsageLoggingTest, WithoutSharingTheTextsAreEmptyButStillCounted)
{
    ds::setShareAIContent(false);
    ai::logUsage(request(Type::translate, QString(u'p').repeated(4000), QString(u'r').repeated(2000)));
    const QJsonObject record = onlyRecord();
    EXPECT_EQ(record.value(u"prompt"_s), u""_s);
    EXPECT_EQ(record.value(u"result"_s), u""_s);
    EXPECT_EQ(record.value(u"tokensUsed"_s), 1500);
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
}

TEST_F(UsageLoggingTest, AFailureRecordCarriesTheStartOfTheErrorsDescription)
{
    ds::setCurrentUserId(std::nullopt);
    const std::runtime_error error(std::string(800, 'e'));
    ai::logUsage(request(Type::rephrase, u"👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"_s, u"ignored on failure"_s), std::make_exception_ptr(error));

    const QJsonObject record = onlyRecord();
    EXPECT_EQ(record.value(u"success"_s), false);
    EXPECT_EQ(record.value(u"result"_s), u""_s);
    EXPECT_EQ(record.value(u"tokensUsed"_s), 2) << "eight characters, not 32 units";
    EXPECT_EQ(record.value(u"errorMessage"_s).toString(), QString(u'e').repeated(500));
    EXPECT_FALSE(record.contains(u"userId"_s));
    EXPECT_FALSE(record.value(u"deviceId"_s).toString().isEmpty());
}

TEST_F(UsageLoggingTest, AFailureRecordCarriesNoProviderKey)
{
    const QString body = u"{\"error\":\"Incorrect API key provided: sk-proj-abcDEF123456789_x\"}"_s;
    ai::logUsage(request(Type::assistant, u"hi"_s), std::make_exception_ptr(CloudAIError::httpError(401, body)));
    const QString sent = onlyRecord().value(u"errorMessage"_s).toString();
    EXPECT_TRUE(sent.contains(u"Incorrect API key provided: [redacted]"_s)) << sent.toStdString();
    EXPECT_FALSE(sent.contains(u"sk-proj"_s));

    // Keys are replaced before the cut at 500 characters, which would otherwise leave a key's
    // start too short to be recognised.
    for (qsizetype padding = 440; padding <= 500; ++padding) {
        const QString near = QString(u'x').repeated(padding) + u" gsk_ABCdef1234567890"_s;
        const QString description =
            ai::errorDescriptionForRecord(std::make_exception_ptr(CloudAIError::httpError(401, near)));
        EXPECT_FALSE(description.contains(u"gsk_"_s)) << padding;
        EXPECT_LE(description.size(), 500);
    }
}

TEST_F(UsageLoggingTest, WordPredictionsAndCancellationsAreNeverLogged)
{
    const auto cancelled = std::make_exception_ptr(platform::UrlError(platform::UrlError::Cancelled));
    ai::logUsage(request(Type::wordPrediction, u"a"_s, u"b"_s));
    ai::logUsage(request(Type::wordPrediction, u"a"_s), std::make_exception_ptr(std::runtime_error("x")));
    ai::logUsage(request(Type::assistant, u"a"_s), cancelled);
    ai::logUsage(request(Type::assistant, u"a"_s),
                 std::make_exception_ptr(CloudAIError::networkError(std::make_exception_ptr(
                     platform::UrlError(platform::UrlError::Cancelled)))));
    // A timeout is a real failure.
    ai::logUsage(request(Type::assistant, u"marker"_s),
                        std::make_exception_ptr(platform::UrlError(platform::UrlError::TimedOut)));

    const QJsonObject record = onlyRecord();
    EXPECT_TRUE(record.value(u"errorMessage"_s).toString().contains(u"-1001"_s));
    deliverPosted();
    EXPECT_EQ(backend.requestCount(), 1);
}

TEST(CancellationTest, OnlyCancelledLoadsCountAsCancellations)
{
    EXPECT_TRUE(ai::isCancellation(std::make_exception_ptr(platform::UrlError(platform::UrlError::Cancelled))));
    EXPECT_FALSE(ai::isCancellation(std::make_exception_ptr(platform::UrlError(platform::UrlError::TimedOut))));
    EXPECT_FALSE(ai::isCancellation(std::make_exception_ptr(std::runtime_error("cancelled"))));
    const auto wrapped = [](platform::UrlError::Code code) {
        return std::make_exception_ptr(CloudAIError::networkError(std::make_exception_ptr(platform::UrlError(code))));
    };
    EXPECT_TRUE(ai::isCancellation(wrapped(platform::UrlError::Cancelled)));
    EXPECT_FALSE(ai::isCancellation(wrapped(platform::UrlError::TimedOut)));
    EXPECT_FALSE(ai::isCancellation(std::make_exception_ptr(CloudAIError::notConfigured())));
    EXPECT_FALSE(ai::isCancellation(std::exception_ptr()));
}

TEST_F(UsageLoggingTest, AClientErrorReportCarriesNoTokenAndNoProviderKey)
{
    testing::ScopedManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));
    signIn(u"token-1"_s);
    const QString body = u"{\"error\":\"Incorrect API key provided: sk-proj-abcDEF123456789_x\"} "_s + QString(u'x').repeated(5000);
    testing::await(ai::logClientError(401, body, std::nullopt, std::nullopt));

    const auto reports = backend.requests("POST", u"/api/v1/ai/log-client-error");
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject report = reports.first().json().object();
    EXPECT_EQ(report.value(u"statusCode"_s), 401);
    EXPECT_EQ(report.value(u"body"_s).toString().size(), 2000);
    EXPECT_TRUE(report.value(u"body"_s).toString().startsWith(u"{\"error\":\"Incorrect API key provided: [redacted]\"} xxx"_s));
    EXPECT_EQ(report.value(u"provider"_s), u"unknown"_s);
    EXPECT_EQ(report.value(u"model"_s), u"unknown"_s);
    EXPECT_EQ(report.value(u"platform"_s), u"ios"_s);
    EXPECT_EQ(report.value(u"timestamp"_s), u"2026-03-04T05:06:07Z"_s);
    EXPECT_FALSE(reports.first().hasHeader("Authorization"));
    EXPECT_EQ(reports.first().header("Content-Type"), "application/json");

    testing::await(ai::logClientError(500, u"oops"_s, u"groq"_s, u"llama"_s));
    const QJsonObject second = backend.lastRequest().json().object();
    EXPECT_EQ(second.value(u"provider"_s), u"groq"_s);
    EXPECT_EQ(second.value(u"model"_s), u"llama"_s);
}

TEST_F(UsageLoggingTest, AKeyboardExchangeIsSentOnlyForAUserAndWithATokenOnlyWhenStored)
{
    backend.on("POST", "/api/v1/keyboard/context").reply(200, "{}");
    ds::setCurrentUserId(std::nullopt);
    ai::logKeyboardContext(u"fix this"_s, u"Fixed."_s, Type::sentenceCorrection);
    deliverPosted();
    EXPECT_EQ(backend.requestCount(), 0);

    ds::setCurrentUserId(u"42"_s);
    ai::logKeyboardContext(u"fix this"_s, u"Fixed."_s, Type::sentenceCorrection);
    ASSERT_TRUE(backend.waitForRequests(1));
    const auto sent = backend.requests("POST", u"/api/v1/keyboard/context");
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject record = sent.first().json().object();
    EXPECT_EQ(record.value(u"prompt"_s), u"fix this"_s);
    EXPECT_EQ(record.value(u"response"_s), u"Fixed."_s);
    EXPECT_EQ(record.value(u"requestType"_s), u"sentenceCorrection"_s);
    EXPECT_FALSE(record.value(u"conversationKey"_s).toString().isEmpty());
    EXPECT_FALSE(sent.first().hasHeader("Authorization"));

    signIn(u"token-1"_s);
    ai::logKeyboardContext(u"a"_s, u"b"_s, Type::smartAssist);
    ASSERT_TRUE(backend.waitForRequests(2));
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-1");
}

TEST(ProviderKeyRedactionTest, KeyShapedStringsAreReplaced)
{
    struct Case {
        QString body;
        QString sent;
    };
    const std::vector<Case> cases = {
        {u"key sk-abcdefgh1234 bad"_s, u"key [redacted] bad"_s},
        {u"sk-ant-api03-AbCd_-12345678"_s, u"[redacted]"_s},
        {u"\"gsk_ABCdef1234567890\""_s, u"\"[redacted]\""_s},
        {u"xai-Zz09Zz09Zz09,"_s, u"[redacted],"_s},
        {u"key=AIzaSyA-bcdefghijk_lmnop"_s, u"key=[redacted]"_s},
        {u"task-force and risk-free sk-short"_s, u"task-force and risk-free sk-short"_s},
        {u"no keys here"_s, u"no keys here"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(ai::withoutProviderKeys(c.body), c.sent);
    }
}

class KeyboardTurnTest : public testing::AppGroupFixture {
protected:
    KeyboardTurnTest() { ds::setCurrentUserId(u"42"_s); }
    testing::CloudMemoryDouble memory;
};

TEST_F(KeyboardTurnTest, ATurnIsRememberedOnlyWithMemoryOnAScopeAndAnAnswer)
{
    ai::recordKeyboardTurn(u"kb"_s, Type::smartAssist, u"hi"_s, u"hello"_s);
    ds::setAIMemoryEnabled(true);
    ai::recordKeyboardTurn(u""_s, Type::smartAssist, u"hi"_s, u"hello"_s);
    ai::recordKeyboardTurn(std::nullopt, Type::smartAssist, u"hi"_s, u"hello"_s);
    ai::recordKeyboardTurn(u"kb"_s, Type::smartAssist, u"hi"_s, u" \n "_s);
    EXPECT_TRUE(memory.turns.isEmpty());

    ai::recordKeyboardTurn(u"kb"_s, Type::personalReply, u" hi "_s, u"\n hello \n"_s);
    EXPECT_EQ(memory.turns, QStringList{u"kb|personalReply| hi |hello"_s});

    withoutSuite();
    ai::recordKeyboardTurn(u"kb"_s, Type::personalReply, u"hi"_s, u"hello"_s);
    EXPECT_EQ(memory.turns.size(), 1);
}

} // namespace
} // namespace wyvra
