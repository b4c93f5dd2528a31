/*
 * Checks the usage, range and provider requests against a fake backend: what is sent, how bodies
 * decode and what each failure turns into. A test signs in when it needs a token, sets routes,
 * awaits the coroutine and compares the result, often with the last request the backend saw.
 * BackendReachability is state shared by the whole process; the usage request changes it, while a
 * failed range request leaves it alone. Revocation is checked through the fixture's record and
 * notice count.
 */
#include "Wyvra/core/UsageApi.h"

#include "Wyvra/core/BackendReachability.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using namespace BackendClient;
using Kind = UsageResult::Kind;
using testing::await;

// Later tests cut and replace pieces of this exact text, line breaks included, so a change of
// spacing here has to be made in their search texts too.
constexpr auto rangeBody = R"({
  "range":{"from":"2025-01-01","to":"2025-01-07","days":7},
  "providers":[{"provider":"openai","requestsCount":4,"tokensCount":400,"imageRequests":1}],
  "models":[{"provider":"openai","model":"gpt-4o","requestsCount":4,"tokensCount":400}],
  "daily":[{"dayBucket":"2025-01-01","requestsCount":4,"tokensCount":400,"imageRequests":null}],
  "totals":{"requests":4,"tokens":400,"imageRequests":1,"imageTokens":50,"textRequests":3,"textTokens":350}})";

// The provider row has no dayBucket and no imageTokens in the body: the first becomes an empty
// text, the second nothing. The daily row's null imageRequests becomes nothing as well.
const RangeUsageResponse expectedRange{
    {u"2025-01-01"_s, u"2025-01-07"_s, 7},
    {{u"openai"_s, 4, 400, u""_s, 1, std::nullopt}},
    {{u"openai"_s, u"gpt-4o"_s, 4, 400}},
    {{u"2025-01-01"_s, 4, 400, std::nullopt}},
    RangeTotals{4, 400, 1, 50, 3, 350},
};

class UsageApiTest : public testing::BackendTestFixture {
protected:
    // The back-off outlives a test, so it is cleared on both sides: one left by an earlier test
    // would upset the checks here, and one left here would reach later tests.
    UsageApiTest() { BackendReachability::resetForTesting(); }
    ~UsageApiTest() override { BackendReachability::resetForTesting(); }

    // Clearing the routes first lets a test call this many times, each time with the given answer
    // as the only one. The recorded requests are kept, so lastRequest() afterwards gives the one
    // just sent.
    UsageResult requestUsageAnswered(int status, const QByteArray& body)
    {
        backend.clearRoutes();
        backend.on("GET", "/api/v1/usage/me").reply(status, body);
        return await(requestUsage());
    }
    // Asks for the week with a 200 every time, so the result depends on the body alone.
    std::optional<RangeUsageResponse> rangeAnswered(const QByteArray& body)
    {
        backend.clearRoutes();
        backend.on("GET", "/api/v1/usage/me/range").reply(200, body);
        return await(rangeUsage(UsageRange::week));
    }
};

TEST_F(UsageApiTest, UsageIsAskedWithTheBackendsHeadersAndTheToken)
{
    signIn(u"tok"_s);
    const UsageResult result = requestUsageAnswered(200, R"({"usage":[
        {"provider":"openai","requestsCount":3,"tokensCount":120,"dayBucket":"2025-01-01","imageRequests":1,"imageTokens":9,"extra":true},
        {"provider":"gemini","requestsCount":0,"tokensCount":0}],
      "models":[{"provider":"openai","model":"gpt-4o","requestsCount":3,"tokensCount":120}]})");

    // The second row leaves out its day and image counts, which become an empty text and nothing,
    // not zero. The unknown member extra in the first row is ignored.
    const UsageSnapshot expected{
        {{u"openai"_s, 3, 120, u"2025-01-01"_s, 1, 9}, {u"gemini"_s, 0, 0, u""_s, std::nullopt, std::nullopt}},
        {{u"openai"_s, u"gpt-4o"_s, 3, 120}},
    };
    EXPECT_EQ(result, UsageResult::success(expected));
    EXPECT_EQ(expected.models[0].id(), u"openai/gpt-4o"_s);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");
    EXPECT_FALSE(seen.header("Accept-Language").isEmpty());
}

// No sign-in comes first: the request still goes out, just without the header, and it is the
// backend's 401 that makes the result unauthorized.
TEST_F(UsageApiTest, WithoutATokenUsageIsAskedWithoutAuthorization)
{
    EXPECT_EQ(requestUsageAnswered(401, "{}").kind, Kind::unauthorized);
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
}

TEST_F(UsageApiTest, AnEmptyUsageListIsASuccessWithoutRows)
{
    signIn(u"tok"_s);
    EXPECT_EQ(requestUsageAnswered(200, R"({"usage": []})"), UsageResult::success({}));
    // A null models list counts as a missing one, whereas a null usage list fails the answer, as
    // the broken bodies of the next test show.
    EXPECT_EQ(requestUsageAnswered(200, R"({"usage": [], "models": null})"), UsageResult::success({}));
}

TEST_F(UsageApiTest, OddDescriptiveRowFieldsFallBackWhileMissingCountsFailTheAnswer)
{
    signIn(u"tok"_s);
    // Four wrong kinds of value in optional fields: a count given as text, a null, a day given as
    // a number and a fraction. Each falls back on its own, so both rows end up equal and the good
    // counts beside them are kept.
    const UsageResult lenient = requestUsageAnswered(200, R"({"usage":[
        {"provider":"openai","requestsCount":1,"tokensCount":2,"imageRequests":"12","imageTokens":null},
        {"provider":"openai","requestsCount":1,"tokensCount":2,"dayBucket":20250101,"imageTokens":1.5}]})");
    const UsageRow fallback{u"openai"_s, 1, 2, u""_s, std::nullopt, std::nullopt};
    EXPECT_EQ(lenient, UsageResult::success({{fallback, fallback}, {}}));

    // What an answer cannot do without: the usage list, and in each row the provider and both
    // counts as numbers, plus the model name in a model row. One bad row fails the whole answer;
    // it is not skipped.
    const QByteArray broken[] = {
        R"({"usage":[{"provider":"openai","requestsCount":1}]})",
        R"({"usage":[{"provider":"openai","requestsCount":1,"tokensCount":"2"}]})",
        R"({"usage":[{"requestsCount":1,"tokensCount":2}]})",
        R"({"usage":[],"models":[{"provider":"openai","requestsCount":1,"tokensCount":2}]})",
        R"({"models":[]})",
        R"({"usage":null})",
        "not json",
        "",
    };
    for (const QByteArray& body : broken)
        EXPECT_EQ(requestUsageAnswered(200, body).kind, Kind::otherError) << body.constData();
}

TEST_F(UsageApiTest, StatusesMapToTheirOutcomeAndServerFailuresStartABackOff)
{
    signIn(u"tok"_s);
    const struct {
        int status;
        Kind kind;
        bool backsOff;
    } cases[] = {
        {401, Kind::unauthorized, false}, {403, Kind::otherError, false}, {404, Kind::otherError, false},
        {429, Kind::otherError, false},   {500, Kind::unavailable, true}, {502, Kind::unavailable, true},
        {503, Kind::unavailable, true},
    };
    for (const auto& [status, kind, backsOff] : cases) {
        // A back-off started by one case would still be there in the next, and the check after a
        // 502 would then pass because of the 500 before it.
        BackendReachability::resetForTesting();
        // The body would decode in each case, so the status alone decides the outcome.
        EXPECT_EQ(requestUsageAnswered(status, R"({"usage":[]})").kind, kind) << status;
        EXPECT_EQ(BackendReachability::isBackingOff(), backsOff) << status;
    }
}

TEST_F(UsageApiTest, ADecodedSuccessEndsABackOff)
{
    signIn(u"tok"_s);
    // The back-off is started by hand, so that what follows shows which answers end it: the 200
    // whose usage is a text leaves it, the decodable one clears it.
    BackendReachability::noteFailure();
    ASSERT_EQ(requestUsageAnswered(200, R"({"usage":"none"})").kind, Kind::otherError);
    EXPECT_TRUE(BackendReachability::isBackingOff()) << "an answer that does not decode is no success";
    ASSERT_TRUE(requestUsageAnswered(200, R"({"usage":[]})").isSuccess());
    EXPECT_FALSE(BackendReachability::isBackingOff());
}

TEST_F(UsageApiTest, ALostConnectionIsANetworkErrorAndOtherTransportErrorsAreNot)
{
    signIn(u"tok"_s);
    backend.on("GET", "/api/v1/usage/me").dropConnection();
    EXPECT_EQ(await(requestUsage()).kind, Kind::networkError);
    EXPECT_TRUE(BackendReachability::isBackingOff());

    BackendReachability::resetForTesting();
    // The dropping route has to go before the redirect is set, since both answer the same path.
    backend.clearRoutes();
    // Redirected to a scheme no session sends: a transport error that says nothing of the network.
    backend.on("GET", "/api/v1/usage/me").reply(302).header("Location", "ftp://127.0.0.1/usage");
    EXPECT_EQ(await(requestUsage()).kind, Kind::otherError);
    EXPECT_FALSE(BackendReachability::isBackingOff());
}

TEST_F(UsageApiTest, UsageAnswersAreNotCheckedForARevokedSession)
{
    // A 40-character token like the one in the providers test below, where the same answer does
    // leave a record; the missing record here is thus due to the request and not to the token.
    signIn(u"abcdefghijklmnopqrstuvwxyz0123456789ABCD"_s);
    EXPECT_EQ(requestUsageAnswered(401, R"({"code":"session_revoked"})").kind, Kind::unauthorized);
    EXPECT_EQ(revocationRecord(), std::nullopt);
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(revocationNotices, 0);
}

TEST_F(UsageApiTest, RangesCarryTheirQueryValueLabelAndDays)
{
    // The order is checked too, from the shortest range to the longest.
    EXPECT_EQ(usageRanges, (std::array{UsageRange::day, UsageRange::week, UsageRange::month}));
    const struct {
        UsageRange range;
        QString value;
        QString label;
        int days;
    } cases[] = {
        {UsageRange::day, u"day"_s, u"Today"_s, 1},
        {UsageRange::week, u"week"_s, u"This week"_s, 7},
        {UsageRange::month, u"month"_s, u"This month"_s, 30},
    };
    for (const auto& expected : cases) {
        EXPECT_EQ(queryValue(expected.range), expected.value);
        EXPECT_EQ(label(expected.range), expected.label);
        EXPECT_EQ(dayCount(expected.range), expected.days);
    }
}

TEST_F(UsageApiTest, ARangeIsAskedByItsQueryValueAndDecoded)
{
    signIn(u"tok"_s);
    EXPECT_EQ(rangeAnswered(rangeBody), expectedRange);

    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.path, u"/api/v1/usage/me/range"_s);
    // The whole query is compared, so an extra parameter would fail here; the loop below looks at
    // the range item alone.
    EXPECT_EQ(seen.query, u"range=week"_s);
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");

    backend.clearRoutes();
    backend.on("GET", "/api/v1/usage/me/range").reply(200, rangeBody);
    for (const UsageRange range : usageRanges) {
        ASSERT_TRUE(await(rangeUsage(range)).has_value());
        EXPECT_EQ(backend.lastRequest().queryItem(u"range"_s), queryValue(range));
    }
}

TEST_F(UsageApiTest, ARangeWithoutTotalsDecodesButOneWithoutDailyRowsDoesNot)
{
    signIn(u"tok"_s);
    QByteArray withoutTotals = rangeBody;
    // The text runs over a line break and has to match rangeBody to the character, its leading
    // comma included, so that what is left is still valid JSON.
    withoutTotals.replace(R"(,
  "totals":{"requests":4,"tokens":400,"imageRequests":1,"imageTokens":50,"textRequests":3,"textTokens":350})", "");
    // A replace that finds nothing changes nothing, and the test would then decode the full body
    // without saying so.
    ASSERT_NE(withoutTotals, QByteArray(rangeBody));
    RangeUsageResponse expected = expectedRange;
    expected.totals.reset();
    EXPECT_EQ(rangeAnswered(withoutTotals), expected);

    // One fault per pair: no daily list, days as text, a daily image count as text, a null among
    // the totals. This is stricter than a usage row, where an image count given as text falls back
    // to nothing; here it fails the whole range.
    const std::pair<QByteArray, QByteArray> breaks[] = {
        {R"("daily":[{"dayBucket":"2025-01-01","requestsCount":4,"tokensCount":400,"imageRequests":null}],)", ""},
        {R"("days":7)", R"("days":"7")"},
        {R"("imageRequests":null}])", R"("imageRequests":"1"}])"},
        {R"("textTokens":350)", R"("textTokens":null)"},
    };
    for (const auto& [from, to] : breaks) {
        QByteArray body = rangeBody;
        body.replace(from, to);
        ASSERT_NE(body, QByteArray(rangeBody));
        EXPECT_EQ(rangeAnswered(body), std::nullopt) << body.constData();
    }
}

TEST_F(UsageApiTest, ARangeFailureIsNothing)
{
    signIn(u"tok"_s);
    // The first route answers once, so the first ask gets the 500 and the second the dropped
    // connection. The 500 carries a body that would decode, so it fails by its status.
    backend.on("GET", "/api/v1/usage/me/range").reply(500, rangeBody).times(1);
    backend.on("GET", "/api/v1/usage/me/range").dropConnection();
    EXPECT_EQ(await(rangeUsage(UsageRange::day)), std::nullopt);
    EXPECT_EQ(await(rangeUsage(UsageRange::day)), std::nullopt);
    EXPECT_FALSE(BackendReachability::isBackingOff()) << "only the usage request reports to the back-off";
}

TEST_F(UsageApiTest, ProvidersOfTheProxyAreListed)
{
    signIn(u"tok"_s);
    backend.on("GET", "/api/v1/proxy/providers").reply(200, R"({"providers":["openai","anthropic"]})");
    EXPECT_EQ(await(proxyProviders()), (QStringList{u"openai"_s, u"anthropic"_s}));
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer tok");

    // The same path asked through the call that returns the decoded response; unlike
    // proxyProviders(), it can tell a failure from an empty list.
    const auto response = await(getProviders(u"/api/v1/proxy/providers"_s));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->providers, (QStringList{u"openai"_s, u"anthropic"_s}));
}

TEST_F(UsageApiTest, AProvidersFailureIsAnEmptyList)
{
    signIn(u"tok"_s);
    // A number where a name belongs, and a missing list: getProviders() gives nothing for both,
    // and proxyProviders() turns that into an empty list.
    for (const QByteArray& body : {QByteArray(R"({"providers":[1]})"), QByteArray("{}")}) {
        backend.clearRoutes();
        backend.on("GET", "/api/v1/proxy/providers").reply(200, body);
        EXPECT_EQ(await(getProviders(u"/api/v1/proxy/providers"_s)), std::nullopt) << body.constData();
        EXPECT_EQ(await(proxyProviders()), QStringList{});
    }
}

TEST_F(UsageApiTest, ARevokedSessionAnsweringTheProvidersIsRecorded)
{
    const QString token = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD"_s;
    signIn(token);
    backend.on("GET", "/api/v1/proxy/providers").reply(401, R"({"code":"session_revoked"})");

    EXPECT_EQ(await(getProviders(u"/api/v1/proxy/providers"_s)), std::nullopt);
    EXPECT_EQ(await(proxyProviders()), QStringList{});

    EXPECT_EQ(revocationRecord(), token.right(24));
    ASSERT_TRUE(deliverPosted());
    // Two requests met the revoked answer; the test asks for at least one notice and leaves open
    // whether the second posts another.
    EXPECT_GE(revocationNotices, 1);
}

} // namespace
} // namespace wyvra
