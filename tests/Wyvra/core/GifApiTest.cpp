/*
 * Checks GIF search and the check that tells whether GIFs are switched on, both against a fake
 * backend. A search gives a page or one GifError kind, while a status check returns nothing and is
 * judged by the stored flag, the stored time and the number of requests. That status state
 * outlives a single test, so the fixture resets it, and a manual clock drives the one-hour pause
 * between checks. Both paths record a revoked session.
 */
#include "Wyvra/core/GifApi.h"

#include "Wyvra/appgroup/GifStatus.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"
#include "tests/support/ManualClock.h"

#include <QRegularExpression>

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using namespace BackendClient;
using testing::await;
using Route = testing::FakeBackend::Route;

// The second item has a wrong type in each descriptive field: a width as text, a null height, a
// list, the fraction 1.5 and a numeric title. Its id and two URLs are intact, which is what keeps
// it on the page.
constexpr auto pageBody = R"({"results":[
  {"id":"g1","title":"Cat","url":"https://media.example/g1.gif","width":480,"height":270,
   "previewUrl":"https://media.example/g1-s.gif","previewWidth":220,"previewHeight":124,"rating":"g"},
  {"id":"g2","url":"https://media.example/g2.gif","width":"480","height":null,
   "previewUrl":"https://media.example/g2-s.gif","previewWidth":[],"previewHeight":1.5,"title":7}],
  "nextOffset":24,"attribution":"Powered by GIPHY"})";

// A descriptive field that cannot be read falls back to 0 or an empty text. The text "480" is not
// converted, and 1.5 is not rounded.
const GifPage expectedPage{
    {
        {u"g1"_s, u"Cat"_s, u"https://media.example/g1.gif"_s, 480, 270, u"https://media.example/g1-s.gif"_s, 220, 124},
        {u"g2"_s, u""_s, u"https://media.example/g2.gif"_s, 0, 0, u"https://media.example/g2-s.gif"_s, 0, 0},
    },
    24,
    u"Powered by GIPHY"_s,
};

// Longer than the 24 characters kept in the revocation record, so the tests can tell the tail from
// the whole token.
constexpr auto revokedToken = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

class GifApiTest : public testing::BackendTestFixture {
protected:
    // Resets on both sides: a check left over from an earlier test would suppress requests here,
    // and one from this test would do the same to the next.
    GifApiTest() { WyvraDataService::resetGifStatusForTesting(); }
    ~GifApiTest() override { WyvraDataService::resetGifStatusForTesting(); }

    GifSearchResult search(std::optional<QString> text, int offset = 0, std::optional<QString> language = {},
                           int limit = 24)
    {
        return await(searchGifs(std::move(text), offset, std::move(language), limit));
    }
    // Replaces all routes, lets the caller shape the search answer and then runs one search.
    // Clearing first is what allows a test to call it in a loop.
    GifSearchResult searchAnswered(const std::function<void(Route&)>& answer)
    {
        backend.clearRoutes();
        answer(backend.on("GET", "/api/v1/gifs/search"));
        return search(u"cats"_s);
    }

    void refresh() { await(refreshGifStatus()); }
    qsizetype statusRequests() const { return backend.requests("GET", "/api/v1/gifs/status").size(); }
    // Nothing means that no check has been counted yet. The time lies in the standard defaults,
    // whereas the flag below lies in the suite.
    std::optional<double> checkedAt()
    {
        const QVariant value = standardDefaults().object(QString::fromLatin1(WyvraDataService::gifsStatusCheckedAtKey));
        return value.isValid() ? std::optional<double>(value.toDouble()) : std::nullopt;
    }
    bool storedFlag() { return suite().boolValue(QString::fromLatin1(WyvraDataService::gifsEnabledKey)); }
    // Seconds with a fraction, the unit of the stored time, so the two can be compared for
    // equality.
    double now() const { return double(clock->currentTime().toMSecsSinceEpoch()) / 1000.0; }

    // Time stands still unless a test advances it, so an exact match between checkedAt() and now()
    // does not depend on how fast the test runs.
    testing::ScopedManualClock clock;
};

TEST_F(GifApiTest, ASearchDecodesThePageWithLenientDescriptiveFields)
{
    signIn(u"tok"_s);
    backend.on("GET", "/api/v1/gifs/search").reply(200, pageBody);

    const GifSearchResult result = search(u"cats"_s);

    ASSERT_TRUE(result.ok()) << int(*result.error());
    EXPECT_EQ(result.page(), expectedPage);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");
}

TEST_F(GifApiTest, APageWithoutNextOffsetOrAttributionDecodes)
{
    signIn(u"tok"_s);
    // A null nextOffset counts as a missing one, and the result equals a default GifPage.
    EXPECT_EQ(searchAnswered([](Route& r) { r.reply(200, R"({"results":[],"nextOffset":null})"); }),
              GifSearchResult(GifPage{}));
}

struct QueryCase {
    const char* name;
    std::optional<QString> text;
    int offset;
    std::optional<QString> language;
    int limit;
    QString path;
    QString query; // as sent
    friend void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }
};

class GifQueries : public GifApiTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(GifQueries, AreSentInOrderAndEncoded)
{
    const QueryCase& c = GetParam();
    signIn(u"tok"_s);
    // Matches both search and trending, so a wrong choice of endpoint shows up in the path
    // comparison and not as an unanswered request.
    backend.on("GET", QRegularExpression(u"^/api/v1/gifs/"_s)).reply(200, R"({"results":[]})");

    EXPECT_TRUE(search(c.text, c.offset, c.language, c.limit).ok());

    ASSERT_EQ(backend.requestCount(), 1);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.query, c.query);
    // Trending rows have no q, and c.text may be empty there, so it is read only for search rows.
    // Decoding q again must give back the trimmed text.
    if (c.path.endsWith(u"/search"_s)) {
        EXPECT_EQ(seen.queryItem(u"q"_s), c.text->trimmed());
    }
}

// Parameters go out in the order q, limit, offset, lang. A negative offset is raised to 0, so -5
// is sent as offset=0, but the limit is passed on as given, be it 0 or 100000. An empty language
// is dropped while a single blank is sent as %20. Text that is blank after trimming goes to
// trending, which leaves out both q and lang.
INSTANTIATE_TEST_SUITE_P(GifApiTest, GifQueries, ::testing::Values(
    QueryCase{"search", u"cats"_s, 24, u"en"_s, 24, u"/api/v1/gifs/search"_s, u"q=cats&limit=24&offset=24&lang=en"_s},
    QueryCase{"trimmedText", u" \n funny dogs\t\r\n"_s, 0, std::nullopt, 10, u"/api/v1/gifs/search"_s,
              u"q=funny%20dogs&limit=10&offset=0"_s},
    QueryCase{"negativeOffsetAndZeroLimit", u"cats"_s, -5, std::nullopt, 0, u"/api/v1/gifs/search"_s,
              u"q=cats&limit=0&offset=0"_s},
    QueryCase{"limitNotBounded", u"cats"_s, 0, std::nullopt, 100000, u"/api/v1/gifs/search"_s,
              u"q=cats&limit=100000&offset=0"_s},
    QueryCase{"emptyLanguage", u"cats"_s, 0, u""_s, 10, u"/api/v1/gifs/search"_s, u"q=cats&limit=10&offset=0"_s},
    QueryCase{"blankLanguage", u"cats"_s, 0, u" "_s, 10, u"/api/v1/gifs/search"_s,
              u"q=cats&limit=10&offset=0&lang=%20"_s},
    QueryCase{"blankTextIsTrending", u" \n\t \r\n"_s, 3, u"en"_s, 10, u"/api/v1/gifs/trending"_s,
              u"limit=10&offset=3"_s},
    QueryCase{"noTextIsTrending", std::nullopt, -1, u"en"_s, 5, u"/api/v1/gifs/trending"_s, u"limit=5&offset=0"_s},
    // Nothing the user types reaches the path, and query delimiters in it stay inside its value.
    QueryCase{"delimitersInText", u"c++ & c#=1 ../../usage/me?all=1 100% été"_s, 0, u"pt-BR&x=1"_s, 10,
              u"/api/v1/gifs/search"_s,
              u"q=c%2B%2B%20%26%20c%23%3D1%20..%2F..%2Fusage%2Fme%3Fall%3D1%20100%25%20%C3%A9t%C3%A9"
              u"&limit=10&offset=0&lang=pt-BR%26x%3D1"_s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GifApiTest, WithoutATokenASearchIsSignedOutAndSendsNothing)
{
    // A good page is ready for any GET, so signedOut can only come from the token check made
    // before sending.
    backend.on("GET", QRegularExpression(u".*"_s)).reply(200, pageBody);
    EXPECT_EQ(search(u"cats"_s).error(), GifError::signedOut);
    EXPECT_EQ(search(std::nullopt).error(), GifError::signedOut);
    // An empty token counts as no token.
    signIn(u""_s);
    EXPECT_EQ(search(u"cats"_s).error(), GifError::signedOut);
    EXPECT_EQ(backend.requestCount(), 0);
}

struct FailureCase {
    // The status test reuses this struct with an empty error field, which it does not read.
    const char* name;
    std::function<void(Route&)> answer;
    GifError error;
};

TEST_F(GifApiTest, FailuresMapToTheirKind)
{
    signIn(u"tok"_s);
    // Builds a page with one good item and one whose given key is renamed to "other". The search
    // text includes both quotes and the colon, so "url" does not also hit "previewUrl". The good
    // item in front shows that one bad item fails the whole page.
    const auto item = [](const char* without) {
        QByteArray object = R"({"id":"g1","url":"https://u","previewUrl":"https://p"})";
        object.replace(QByteArray(R"(")") + without + R"(":)", R"("other":)");
        return QByteArray(R"({"results":[{"id":"g0","url":"https://u","previewUrl":"https://p"},)") + object + "]}";
    };
    // The code gifs_unavailable means unavailable only together with 503; with a 500 it is a plain
    // failure. A dropped connection is offline, but a redirect to another scheme is failed.
    const FailureCase cases[] = {
        {"itemWithoutPreviewUrl", [&](Route& r) { r.reply(200, item("previewUrl")); }, GifError::failed},
        {"itemWithoutId", [&](Route& r) { r.reply(200, item("id")); }, GifError::failed},
        {"itemWithoutUrl", [&](Route& r) { r.reply(200, item("url")); }, GifError::failed},
        {"urlNotText", [](Route& r) { r.reply(200, R"({"results":[{"id":"g","url":1,"previewUrl":"p"}]})"); }, GifError::failed},
        {"noResults", [](Route& r) { r.reply(200, R"({"nextOffset":2})"); }, GifError::failed},
        {"notJson", [](Route& r) { r.reply(200, "<html>"); }, GifError::failed},
        {"switchedOff", [](Route& r) { r.reply(503, R"({"code":"gifs_unavailable","message":"Off."})"); }, GifError::unavailable},
        {"503Empty", [](Route& r) { r.reply(503); }, GifError::failed},
        {"503OtherCode", [](Route& r) { r.reply(503, R"({"code":"maintenance"})"); }, GifError::failed},
        {"503CodeNotText", [](Route& r) { r.reply(503, R"({"code":["gifs_unavailable"]})"); }, GifError::failed},
        {"429", [](Route& r) { r.reply(429, "{}"); }, GifError::rateLimited},
        {"401", [](Route& r) { r.reply(401, "{}"); }, GifError::signedOut},
        {"403", [](Route& r) { r.reply(403, "{}"); }, GifError::failed},
        {"404", [](Route& r) { r.reply(404, "{}"); }, GifError::failed},
        {"500", [](Route& r) { r.reply(500, R"({"code":"gifs_unavailable"})"); }, GifError::failed},
        {"lostConnection", [](Route& r) { r.dropConnection(); }, GifError::offline},
        {"redirectedToFtp", [](Route& r) { r.reply(302).header("Location", "ftp://127.0.0.1/gifs"); }, GifError::failed},
    };
    for (const FailureCase& c : cases)
        EXPECT_EQ(searchAnswered(c.answer).error(), c.error) << c.name;
}

TEST_F(GifApiTest, ARevokedSessionIsRecordedBeforeTheSearchReportsSignedOut)
{
    signIn(QString::fromLatin1(revokedToken));
    const GifSearchResult result = searchAnswered([](Route& r) { r.reply(401, R"({"code":"session_revoked"})"); });
    EXPECT_EQ(result.error(), GifError::signedOut);
    // Checked before the posted notices are delivered: the record must already be written when the
    // search returns, and the notice may follow later.
    EXPECT_EQ(revocationRecord(), QString::fromLatin1(revokedToken).right(24));
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(revocationNotices, 1);
}

TEST_F(GifApiTest, OnlyA503WithTheSwitchedOffCodeMeansUnavailable)
{
    // The code must be an exact text at the top level of an object. Other capitals, a trailing
    // blank, a number, a list, a bare string or a nested "error" object do not count, while extra
    // fields beside it do no harm.
    const struct {
        int status;
        // Nothing and an empty array are separate rows: no body at all and a body of no bytes.
        // Both mean not unavailable.
        std::optional<QByteArray> body;
        bool unavailable;
    } cases[] = {
        {503, QByteArray(R"({"code":"gifs_unavailable"})"), true},
        {503, QByteArray(R"({"message":"x","code":"gifs_unavailable","retry":3})"), true},
        {500, QByteArray(R"({"code":"gifs_unavailable"})"), false},
        {200, QByteArray(R"({"code":"gifs_unavailable"})"), false},
        {503, std::nullopt, false},
        {503, QByteArray(), false},
        {503, QByteArray("gifs_unavailable"), false},
        {503, QByteArray(R"("gifs_unavailable")"), false},
        {503, QByteArray(R"(["gifs_unavailable"])"), false},
        {503, QByteArray(R"({"code":"GIFS_UNAVAILABLE"})"), false},
        {503, QByteArray(R"({"code":"gifs_unavailable "})"), false},
        {503, QByteArray(R"({"code":1})"), false},
        {503, QByteArray(R"({"error":{"code":"gifs_unavailable"}})"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isGifsUnavailable(c.status, c.body), c.unavailable) << c.status << " " << c.body.value_or("none").constData();
}

TEST_F(GifApiTest, AStatusAnswerIsStoredAndHoldsOffTheNextCheckForAnHour)
{
    signIn(u"tok"_s);
    // Answers once, then the next route takes over with false. A second request would therefore
    // flip the flag as well as raise the count.
    backend.on("GET", "/api/v1/gifs/status").reply(200, R"({"enabled":true})").times(1);
    backend.on("GET", "/api/v1/gifs/status").reply(200, R"({"enabled":false})");

    refresh();
    EXPECT_TRUE(storedFlag());
    EXPECT_TRUE(WyvraDataService::gifsEnabled());
    EXPECT_EQ(checkedAt(), now());
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");
    EXPECT_TRUE(seen.query.isEmpty());

    // 3599 seconds after the check the stored answer still holds, so no second request goes out.
    clock->advance(3599);
    refresh();
    EXPECT_EQ(statusRequests(), 1);

    // At exactly 3600 seconds the hour is over, and the check is made again.
    clock->advance(1);
    refresh();
    EXPECT_EQ(statusRequests(), 2);
    EXPECT_FALSE(storedFlag());
    EXPECT_EQ(checkedAt(), now());
}

TEST_F(GifApiTest, A404OrTheSwitchedOffAnswerStoresFalseAndCountsAsACheck)
{
    signIn(u"tok"_s);
    for (const auto& [status, body] : {std::pair{404, QByteArray("{}")}, std::pair{503, QByteArray(R"({"code":"gifs_unavailable"})")}}) {
        SCOPED_TRACE(status);
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("GET", "/api/v1/gifs/status").reply(status, body);
        // Moves past the hour started by the previous row; without this the second row would send
        // nothing.
        clock->advance(3600);
        // Starts from true, so the false read below must come from this answer.
        WyvraDataService::setGifsEnabled(true);

        refresh();
        EXPECT_FALSE(storedFlag());
        EXPECT_EQ(checkedAt(), now());

        // A switched-off answer holds off the next check just as a 200 does.
        clock->advance(3599);
        refresh();
        EXPECT_EQ(statusRequests(), 1);
    }
}

TEST_F(GifApiTest, AnAnswerThatSaysNothingForSureChangesNothingAndTheNextCallAsksAgain)
{
    signIn(u"tok"_s);
    // The 204 has no body to read and "yes" is not a boolean, so a 2xx status alone does not
    // settle the flag.
    const FailureCase cases[] = {
        {"500", [](Route& r) { r.reply(500, "{}"); }, {}},
        {"401", [](Route& r) { r.reply(401, "{}"); }, {}},
        {"429", [](Route& r) { r.reply(429, "{}"); }, {}},
        {"503WithoutCode", [](Route& r) { r.reply(503, R"({"code":"maintenance"})"); }, {}},
        {"undecodable", [](Route& r) { r.reply(200, R"({"enabled":"yes"})"); }, {}},
        {"noEnabled", [](Route& r) { r.reply(204); }, {}},
        {"lostConnection", [](Route& r) { r.dropConnection(); }, {}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearRoutes();
        backend.clearRequests();
        c.answer(backend.on("GET", "/api/v1/gifs/status"));
        // Set to true so that a failure wrongly read as "off" would be noticed.
        WyvraDataService::setGifsEnabled(true);

        refresh();
        // The clock has not moved, so this second request goes out only because the first one did
        // not count as a check and left nothing blocking it.
        refresh();
        EXPECT_EQ(statusRequests(), 2);
        EXPECT_TRUE(storedFlag());
        EXPECT_EQ(checkedAt(), std::nullopt);
    }
}

TEST_F(GifApiTest, TwoStatusChecksStartedTogetherSendOneRequest)
{
    signIn(u"tok"_s);
    backend.on("GET", "/api/v1/gifs/status").reply(200, R"({"enabled":true})");

    // QCoro tasks start running when they are called, so the first check is already under way when
    // the second begins. The second must notice that and send nothing, though no answer has been
    // stored yet.
    QCoro::Task<> first = refreshGifStatus();
    QCoro::Task<> second = refreshGifStatus();
    await(std::move(first));
    // Both tasks are awaited, so the one that sent nothing must finish as well.
    await(std::move(second));

    EXPECT_EQ(statusRequests(), 1);
    EXPECT_TRUE(storedFlag());
}

TEST_F(GifApiTest, WithoutATokenTheStatusCheckSendsAndClaimsNothing)
{
    backend.on("GET", "/api/v1/gifs/status").reply(200, R"({"enabled":true})");
    refresh();
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_EQ(checkedAt(), std::nullopt);

    // The clock stands where it was during the signed-out call, so that call must not have used up
    // the hour.
    signIn(u"tok"_s);
    refresh();
    EXPECT_EQ(statusRequests(), 1) << "nothing was left claimed";
}

TEST_F(GifApiTest, AStatusAnswerFromARevokedSessionIsRecorded)
{
    signIn(QString::fromLatin1(revokedToken));
    backend.on("GET", "/api/v1/gifs/status").reply(401, R"({"code":"session_revoked"})");
    refresh();
    EXPECT_EQ(revocationRecord(), QString::fromLatin1(revokedToken).right(24));
    // The revoked answer is recorded for the session but does not count as a status check, so no
    // time is stored.
    EXPECT_EQ(checkedAt(), std::nullopt);
}

} // namespace
} // namespace wyvra
