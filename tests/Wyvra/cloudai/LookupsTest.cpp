/*
 * Drives the lookups that go through the backend: reading a web page, finding nearby places and
 * the small information tools. Each test scripts a route, awaits the call, then checks the decoded
 * result and the request that was sent. Failures come in two kinds: an HTTP error status becomes a
 * CloudAIError carrying the status and body, while a 200 answer that lacks a needed field throws a
 * DecodingError. Optional arguments without a value are left out of the request.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceNearby.h"
#include "Wyvra/cloudai/CloudAIServiceWebReading.h"
#include "platform/json/DecodingError.h"
#include "tests/Wyvra/core/BackendTestFixture.h"

#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace ds = wyvra::WyvraDataService;
namespace ai = wyvra::CloudAIService;

namespace wyvra {
namespace {

// A complete answer. Every field counts: the same shape without "truncated" is used below as a
// decoding failure.
const QByteArray page = R"({"title":"T","url":"https://example.com","context":"Text.","sources":["a"],"truncated":false})";

class LookupsTest : public testing::BackendTestFixture {
protected:
    LookupsTest()
    {
        ds::setCurrentUserId(u"42"_s);
        signIn(u"token-1"_s);
    }
};

TEST_F(LookupsTest, ReadingAPageSendsTheLinkAndAClippedQuery)
{
    backend.on("POST", "/api/v1/ai/read-url").reply(200, page);
    // The query is 1000 + 1 + 4000 = 5001 characters long, well over the 2000 allowed, and has a
    // single space where a cut between words could fall.
    const ai::WebReadResult result =
        testing::await(ai::readWebPage(u"https://example.com"_s, QString(u'q').repeated(1000) + u" "_s + QString(u'w').repeated(4000), true));
    EXPECT_EQ(result.context, u"Text."_s);
    EXPECT_EQ(result.sources, QStringList{u"a"_s});
    const auto request = backend.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    const QJsonObject body = request.json().object();
    EXPECT_EQ(body.value(u"url"_s), u"https://example.com"_s);
    EXPECT_EQ(body.value(u"followLinks"_s), true);
    // The ellipsis counts towards the 2000. This is an upper bound, so a cut made earlier, at the
    // space, passes too.
    EXPECT_LE(body.value(u"query"_s).toString().size(), 2000);
    EXPECT_TRUE(body.value(u"query"_s).toString().endsWith(u"…"_s));

    // An empty query is treated like a missing one and its key is left out, while followLinks is
    // sent even when false.
    testing::await(ai::readWebPage(u"https://example.com"_s, u""_s, false));
    EXPECT_FALSE(backend.lastRequest().json().object().contains(u"query"_s));
    EXPECT_EQ(backend.lastRequest().json().object().value(u"followLinks"_s), false);
    testing::await(ai::readWebPage(u"https://example.com"_s, std::nullopt, false));
    EXPECT_FALSE(backend.lastRequest().json().object().contains(u"query"_s));
}

TEST_F(LookupsTest, AFailedReadIsAnHttpErrorAndAnIncompleteAnswerADecodingError)
{
    // This route is used up by one request, so the second read gets the answer set further down.
    backend.on("POST", "/api/v1/ai/read-url").reply(404, "not here").times(1);
    try {
        testing::await(ai::readWebPage(u"https://example.com"_s, std::nullopt, true));
        ADD_FAILURE();
    } catch (const CloudAIError& error) {
        EXPECT_EQ(error.kind(), CloudAIError::Kind::httpError);
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.text(), u"not here"_s);
    }
    backend.on("POST", "/api/v1/ai/read-url").reply(200, R"({"title":"T","url":"u","context":"c","sources":[]})");
    EXPECT_THROW(testing::await(ai::readWebPage(u"https://example.com"_s, std::nullopt, true)), json::DecodingError);
}

// The backend's page text is small; an answer beyond 4 MB is refused before it is held.
TEST_F(LookupsTest, APageAnswerOfUpTo4MBIsReadAndALongerOneRefused)
{
    constexpr qsizetype limit = 4 * 1024 * 1024;
    const QByteArray head = R"({"title":"T","url":"https://example.com","sources":[],"truncated":true,"context":")";
    const QByteArray tail = R"("})";
    // Pads the context so that the whole body is exactly the given number of bytes. The filler is
    // ASCII, so the decoded context has as many characters as bytes were added.
    const auto answerOf = [&](qsizetype size) { return head + QByteArray(size - head.size() - tail.size(), 'w') + tail; };
    backend.on("POST", "/api/v1/ai/read-url").reply(200, answerOf(limit)).times(1);
    EXPECT_EQ(testing::await(ai::readWebPage(u"https://example.com"_s, std::nullopt, true)).context.size(),
              limit - head.size() - tail.size());
    // One byte more, 4,194,305, is over the limit. The body is still well-formed JSON, so only its
    // size can cause the error, which is a CloudAIError and not a DecodingError.
    backend.on("POST", "/api/v1/ai/read-url").reply(200, answerOf(limit + 1));
    try {
        testing::await(ai::readWebPage(u"https://example.com"_s, std::nullopt, true));
        ADD_FAILURE() << "an answer over the limit was read";
    } catch (const CloudAIError& error) {
        EXPECT_EQ(error.kind(), CloudAIError::Kind::parseError);
    }
}

TEST_F(LookupsTest, NearbyPlacesSendTheQueryAndOnlyTheGivenCoordinates)
{
    backend.on("GET", "/api/v1/integrations/places/nearby")
        .reply(200, R"({"query":"tea","lat":12.0,"lng":77.5946,"places":[{"name":"Chai","category":"cafe","lat":12.01,"lng":77.6,"distanceM":120}]})");
    const ai::NearbyResult result = testing::await(ai::nearbyPlaces(u"tea"_s, 12.0, 77.5946));
    ASSERT_EQ(result.places.size(), 1);
    EXPECT_EQ(result.places[0].name, u"Chai"_s);
    EXPECT_EQ(result.places[0].distanceM, 120);
    EXPECT_EQ(result.lat, 12.0);
    // Whole coordinates keep a decimal place, so 12 is sent as "12.0".
    EXPECT_EQ(backend.lastRequest().query, u"q=tea&lat=12.0&lng=77.5946"_s);

    // The ampersand has to be escaped, or it would end the q item and start another. Spaces become
    // %20, not a plus sign.
    testing::await(ai::nearbyPlaces(u"tea & cake"_s, std::nullopt, std::nullopt));
    EXPECT_EQ(backend.lastRequest().query, u"q=tea%20%26%20cake"_s);
}

TEST_F(LookupsTest, ANearbyAnswerMissingAFieldFailsAsAWhole)
{
    // In turn: a place without distanceM, a place whose distanceM of 1.5 is not a whole number,
    // and an answer without its own query. One bad place fails the whole answer; it is not dropped
    // from the list.
    for (const QByteArray& answer : {QByteArray(R"({"query":"t","lat":1,"lng":2,"places":[{"name":"A","category":"c","lat":1,"lng":2}]})"),
                                     QByteArray(R"({"query":"t","lat":1,"lng":2,"places":[{"name":"A","category":"c","lat":1,"lng":2,"distanceM":1.5}]})"),
                                     QByteArray(R"({"lat":1,"lng":2,"places":[]})")}) {
        SCOPED_TRACE(answer.toStdString());
        backend.clearRoutes();
        backend.on("GET", "/api/v1/integrations/places/nearby").reply(200, answer);
        EXPECT_THROW(testing::await(ai::nearbyPlaces(u"t"_s, std::nullopt, std::nullopt)), json::DecodingError);
    }
}

TEST_F(LookupsTest, EachInformationToolAsksItsOwnPathWithItsQueryItems)
{
    // One pattern answers all the information paths, so a tool that asked the wrong one would
    // still get "Sunny."; the path comparison in the loop is what catches it.
    backend.on("GET", QRegularExpression(u"^/api/v1/integrations/info/"_s)).reply(200, R"({"text":"Sunny."})");
    // The call is kept as a function so that its request is made in its own turn of the loop,
    // where lastRequest() then refers to it.
    struct Case {
        std::function<QCoro::Task<QString>()> call;
        QString path;
        QString query;
    };
    // An empty place and a missing one both give a request without a query. The amount 12 is
    // written as "12.0", like the coordinates above.
    const std::vector<Case> cases = {
        {[] { return ai::lookupWeather(u"Pune"_s); }, u"/api/v1/integrations/info/weather"_s, u"q=Pune"_s},
        {[] { return ai::lookupWeather(u""_s); }, u"/api/v1/integrations/info/weather"_s, u""_s},
        {[] { return ai::lookupWeather(std::nullopt); }, u"/api/v1/integrations/info/weather"_s, u""_s},
        {[] { return ai::lookupConversion(12, u"USD"_s, u"INR"_s); }, u"/api/v1/integrations/info/convert"_s,
         u"amount=12.0&from=USD&to=INR"_s},
        {[] { return ai::lookupDefinition(u"serendipity"_s); }, u"/api/v1/integrations/info/define"_s, u"word=serendipity"_s},
        {[] { return ai::lookupWiki(u"Ada Lovelace"_s); }, u"/api/v1/integrations/info/wiki"_s, u"q=Ada%20Lovelace"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + "?" + c.query.toStdString());
        EXPECT_EQ(testing::await(c.call()), u"Sunny."_s);
        EXPECT_EQ(backend.lastRequest().path, c.path);
        EXPECT_EQ(backend.lastRequest().query, c.query);
    }

    // The default locale belongs to the whole process, so it is saved and put back for the tests
    // that follow. The C locale names no country, and the request then asks for IN.
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    testing::await(ai::lookupHolidays());
    QLocale::setDefault(previous);
    EXPECT_EQ(backend.lastRequest().query, u"country=IN"_s);
}

TEST_F(LookupsTest, AFailedLookupIsAnHttpErrorAndAnAnswerWithoutTextADecodingError)
{
    backend.on("GET", "/api/v1/integrations/info/wiki").reply(500, "broken").times(1);
    try {
        testing::await(ai::lookupWiki(u"x"_s));
        ADD_FAILURE();
    } catch (const CloudAIError& error) {
        EXPECT_EQ(error.statusCode(), 500);
        EXPECT_EQ(error.text(), u"broken"_s);
    }
    // Valid JSON with status 200 is not enough: the text must be under "text", and a string under
    // another key is not accepted in its place.
    backend.on("GET", "/api/v1/integrations/info/wiki").reply(200, R"({"answer":"x"})");
    EXPECT_THROW(testing::await(ai::lookupWiki(u"x"_s)), json::DecodingError);
}

} // namespace
} // namespace wyvra
