/*
 * Checks how BackendClient::send treats answers, lost connections, timeouts and a revoked session,
 * and tests retryDecision and jitteredDelay as plain functions. The send tests script routes on
 * the fixture's FakeBackend, build a request for its URL, await the send, then read back what the
 * backend recorded. An HTTP error status comes back as a result while a transport failure is
 * thrown as UrlError, so the failure tests go through thrownCode. The backend's request count is
 * what tells a repeated send from a single one.
 */
#include "Wyvra/core/BackendClient.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "platform/network/NetworkReachability.h"
#include "platform/network/UrlError.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using platform::UrlError;
using platform::UrlRequest;
using testing::await;

class BackendClientSend : public testing::BackendTestFixture {
protected:
    // Sets only the method, so headers, body and timeout keep UrlRequest's defaults until a test
    // changes them.
    UrlRequest request(const QByteArray& method, const char* path = "/api/v1/things")
    {
        UrlRequest request(backend.url(QLatin1StringView(path)));
        request.method = method;
        return request;
    }

    // The code of the UrlError that sending threw, or 0 when it returned an answer.
    int thrownCode(UrlRequest request, bool longRunning = false, std::optional<bool> retry = std::nullopt)
    {
        // Only UrlError is caught, so an exception of another type escapes and fails the test
        // instead of passing for a code.
        try {
            await(BackendClient::send(std::move(request), longRunning, retry));
            return 0;
        } catch (const UrlError& error) {
            return error.code();
        }
    }
};

// The parameter is handed to send as longRunning, so both sessions must meet the same
// expectations.
class BackendClientSessions : public BackendClientSend, public ::testing::WithParamInterface<bool> {};

TEST_P(BackendClientSessions, SendsTheRequestAsPreparedWithTheBackendHeadersAndReturnsAnyStatus)
{
    backend.on("POST", "/api/v1/things").reply(503, R"({"message":"busy"})");
    // The stored token differs from the caller's on purpose: the Authorization check below fails
    // if send replaces a header the caller has already set.
    signIn(u"unused-stored-token"_s);
    UrlRequest post = request("POST");
    post.setHeader("Authorization", "Bearer caller-token");
    post.setHeader("Content-Type", "application/json");
    post.body = R"({"name":"x"})";

    const auto result = await(BackendClient::send(post, /*longRunning=*/GetParam()));

    EXPECT_EQ(result.response.statusCode, 503);
    EXPECT_EQ(result.body, R"({"message":"busy"})");
    // Asserted rather than expected, because the checks after it read the last recorded request
    // and mean nothing without one.
    ASSERT_EQ(backend.requestCount(), 1);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, u"/api/v1/things"_s);
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");
    EXPECT_EQ(seen.header("Accept-Language"), WyvraDataService::acceptLanguage().toUtf8());
    EXPECT_EQ(seen.header("Authorization"), "Bearer caller-token");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"name":"x"})");
}

// Names the two instances, so a failure shows longRunning or standard instead of an index.
INSTANTIATE_TEST_SUITE_P(StandardAndLongRunning, BackendClientSessions, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "longRunning" : "standard"; });

// An absent retry leaves the choice to the method; repeated says whether a second request is
// expected after the first one is dropped.
struct LostConnectionCase {
    const char* name;
    QByteArray method;
    std::optional<bool> retry;
    bool repeated;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const LostConnectionCase& c, std::ostream* out) { *out << c.name; }
};

class BackendClientLostConnection : public BackendClientSend,
                                    public ::testing::WithParamInterface<LostConnectionCase> {};

TEST_P(BackendClientLostConnection, IsRepeatedOnceAtOnceOnlyWhenSafeOrAsked)
{
    const LostConnectionCase& lost = GetParam();
    // This route serves one request and is then used up, so a repeat reaches the 200 route below.
    // Without a repeat that second route stays unused and the lost connection reaches the caller.
    backend.on("*", "/api/v1/things").dropConnection().times(1);
    backend.on("*", "/api/v1/things").reply(200, "second");

    if (lost.repeated) {
        const auto result = await(BackendClient::send(request(lost.method), false, lost.retry));
        EXPECT_EQ(result.response.statusCode, 200);
        EXPECT_EQ(result.body, "second");
        EXPECT_EQ(backend.requestCount(), 2);
    } else {
        EXPECT_EQ(thrownCode(request(lost.method), false, lost.retry), UrlError::NetworkConnectionLost);
        EXPECT_EQ(backend.requestCount(), 1);
    }
}

// Lower-case and empty methods are repeated just as GET is. The last two rows show that an
// explicit choice outranks the method, in both directions.
INSTANTIATE_TEST_SUITE_P(BackendClient, BackendClientLostConnection, ::testing::Values(
    LostConnectionCase{"get", "GET", std::nullopt, true},
    LostConnectionCase{"lowerCaseGet", "get", std::nullopt, true},
    LostConnectionCase{"noMethod", "", std::nullopt, true},
    LostConnectionCase{"put", "PUT", std::nullopt, true},
    LostConnectionCase{"delete", "DELETE", std::nullopt, true},
    LostConnectionCase{"post", "POST", std::nullopt, false},
    LostConnectionCase{"patch", "PATCH", std::nullopt, false},
    LostConnectionCase{"postAskedToRetry", "POST", true, true},
    LostConnectionCase{"getAskedNotToRetry", "GET", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackendClientSend, ASecondLostConnectionIsThrownWithoutAThirdAttempt)
{
    // With no times limit the route drops each request, so the count of 2 is the first attempt
    // plus its one repeat.
    backend.on("GET", "/api/v1/things").dropConnection();
    EXPECT_EQ(thrownCode(request("GET")), UrlError::NetworkConnectionLost);
    EXPECT_EQ(backend.requestCount(), 2);
}

TEST_F(BackendClientSend, TheCallerSeesTheRepeatsErrorNotTheFirst)
{
    backend.on("GET", "/api/v1/things").dropConnection().times(1);
    // The repeat lands here, and the delay outlasts the 500 ms timeout set below. Reporting the
    // first failure would give NetworkConnectionLost instead of TimedOut.
    backend.on("GET", "/api/v1/things").delay(20'000).reply(200);
    UrlRequest get = request("GET");
    get.timeout = 500ms;
    EXPECT_EQ(thrownCode(get), UrlError::TimedOut);
    EXPECT_EQ(backend.requestCount(), 2);
}

TEST_F(BackendClientSend, ATimeoutIsNotRepeated)
{
    // A GET is repeated after a lost connection, so the count of 1 shows that the kind of error
    // matters as well as the method.
    backend.on("GET", "/api/v1/things").delay(20'000).reply(200);
    UrlRequest get = request("GET");
    get.timeout = 500ms;
    EXPECT_EQ(thrownCode(get), UrlError::TimedOut);
    EXPECT_EQ(backend.requestCount(), 1);
}

TEST_F(BackendClientSend, NoConnectionIsThrownUnchanged)
{
    // The destructor lifts the forced state even if the test leaves early; otherwise later tests
    // in the process would still be offline.
    struct Offline {
        Offline() { platform::NetworkReachability::setForcedForTesting(false); }
        ~Offline() { platform::NetworkReachability::setForcedForTesting(std::nullopt); }
    } offline;
    // The long-running session does not wait for the network; loopback never counts as offline.
    EXPECT_EQ(thrownCode(UrlRequest(QUrl(u"https://backend.example/api/v1/things"_s)), /*longRunning=*/true),
              UrlError::NotConnectedToInternet);
}

TEST_F(BackendClientSend, ARevokedSessionIsRecordedBeforeTheCallerSeesThe401)
{
    backend.on("GET", "/api/v1/me").reply(401, R"({"code":"session_revoked"})");
    // 40 characters, of which the record keeps the last 24: "-0123456789ABCDEF-012345". The
    // differing letter case makes the two halves distinguishable.
    const QString token = u"0123456789abcdef-0123456789ABCDEF-012345"_s;
    ASSERT_EQ(token.size(), 40);
    UrlRequest get = request("GET", "/api/v1/me");
    // No signIn comes before this, so the recorded token has to come from the request's own
    // header.
    get.setHeader("Authorization", "Bearer " + token.toUtf8());

    const auto result = await(BackendClient::send(get));

    EXPECT_EQ(result.response.statusCode, 401);
    EXPECT_EQ(result.body, R"({"code":"session_revoked"})");
    // Read before the posted work runs: the record must already be there when send returns,
    // whereas the notice is counted only after delivery.
    EXPECT_EQ(revocationRecord(), token.right(24));
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(revocationNotices, 1);
}

struct DecisionCase {
    QByteArray method;
    std::optional<bool> retry;
    bool decision;
};

TEST(BackendClientRetryDecision, FollowsTheCallerElseTheMethod)
{
    // Method names match whole and without regard to case: "options" and "Delete" count, "GETS"
    // does not. An empty method is treated like GET, yet still yields to an explicit false.
    const DecisionCase cases[] = {
        {"GET", std::nullopt, true},      {"HEAD", std::nullopt, true},   {"PUT", std::nullopt, true},
        {"DELETE", std::nullopt, true},   {"OPTIONS", std::nullopt, true}, {"options", std::nullopt, true},
        {"Delete", std::nullopt, true},   {"", std::nullopt, true},        {"POST", std::nullopt, false},
        {"PATCH", std::nullopt, false},   {"post", std::nullopt, false},   {"GETS", std::nullopt, false},
        {"POST", true, true},             {"PATCH", true, true},           {"GET", false, false},
        {"", false, false},
    };
    for (const DecisionCase& c : cases) {
        EXPECT_EQ(BackendClient::retryDecision(c.method, c.retry), c.decision)
            << c.method.constData() << " retry " << (c.retry ? (*c.retry ? "true" : "false") : "absent");
    }
}

TEST(BackendClientJitteredDelay, NothingToWaitGivesZero)
{
    // NaN compares false with every number, so a guard written only as seconds <= 0 would let it
    // through to an integer conversion that C++ leaves undefined.
    for (const double seconds : {0.0, -0.0, -1.5, -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(BackendClient::jitteredDelay(seconds), 0u) << seconds;
}

TEST(BackendClientJitteredDelay, StaysWithinAQuarterEitherSideAndVaries)
{
    // Both start at the opposite extreme, so the first draw replaces them.
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t highest = 0;
    for (int draw = 0; draw < 2000; ++draw) {
        const std::uint64_t delay = BackendClient::jitteredDelay(1.5);
        // Results are in nanoseconds: 1.5 s times 0.75 is 1,125,000,000 and 1.5 s times 1.25 is
        // 1,875,000,000.
        ASSERT_GE(delay, 1'125'000'000u);
        ASSERT_LE(delay, 1'875'000'000u);
        lowest = std::min(lowest, delay);
        highest = std::max(highest, delay);
    }
    // A delay without jitter would be exactly 1,500,000,000 on each draw and fail both strict
    // comparisons. With an even spread, 2000 draws all falling on one side is practically
    // impossible.
    EXPECT_LT(lowest, 1'500'000'000u);
    EXPECT_GT(highest, 1'500'000'000u);
}

TEST(BackendClientJitteredDelay, ADelayTooLongToCountGivesTheLargestValue)
{
    // 1e300 seconds in nanoseconds is far beyond the 64-bit range, and converting such a double
    // directly is undefined, so the result has to be capped before conversion.
    EXPECT_EQ(BackendClient::jitteredDelay(1e300), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(BackendClient::jitteredDelay(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::uint64_t>::max());
}

} // namespace
} // namespace wyvra
