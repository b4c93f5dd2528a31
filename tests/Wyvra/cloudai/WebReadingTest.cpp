/*
 * Checks which link is taken from a message, how a site name is derived from a link, and when web
 * reading is allowed. The link and name checks only pass text in, while the switch checks run on
 * an app group fixture because the answer depends on the stored user id, token and switch.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIServiceWebReading.h"
#include "tests/support/AppGroupFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace ds = wyvra::WyvraDataService;
namespace ai = wyvra::CloudAIService;

namespace wyvra {
namespace {

TEST(WebReadingLinkTest, TheFirstWebLinkOfAMessageIsFound)
{
    struct Case {
        QString text;
        std::optional<QString> link;
    };
    const std::vector<Case> cases = {
        {u"mail ada@example.com or read https://example.com/a?b=1#c"_s, u"https://example.com/a?b=1#c"_s},
        {u"http://first.example and https://second.example"_s, u"http://first.example"_s},
        {u"see www.example.org/page."_s, u"http://www.example.org/page"_s},
        {u"(link: https://en.wikipedia.org/wiki/Fox_(band))"_s, u"https://en.wikipedia.org/wiki/Fox_(band)"_s},
        {u"HTTPS://Example.com/Path"_s, u"https://example.com/Path"_s},
        {u"ftp://files.example.com and mailto:ada@example.com"_s, std::nullopt},
        {u"write to ada@www.example.com"_s, std::nullopt},
        {u"no links, just example dot com"_s, std::nullopt},
        {u"http://"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ai::firstLinkInText(c.text), c.link);
    }
}

TEST(WebReadingLinkTest, TheSiteNameIsTheHostWithoutWww)
{
    EXPECT_EQ(ai::siteName(u"https://www.example.com/x"_s), u"example.com"_s);
    EXPECT_EQ(ai::siteName(u"https://news.example.com"_s), u"news.example.com"_s);
    EXPECT_EQ(ai::siteName(u"https://wwwexample.com"_s), u"wwwexample.com"_s);
    // Text without a host falls back to "page", so the name is not empty.
    EXPECT_EQ(ai::siteName(u"not a link"_s), u"page"_s);
    EXPECT_EQ(ai::siteName(u""_s), u"page"_s);
}

class WebReadingSwitchTest : public testing::AppGroupFixture {
protected:
    WebReadingSwitchTest() { ds::setCurrentUserId(u"42"_s); }
};

TEST_F(WebReadingSwitchTest, ReadingNeedsASessionAndTheUsersSwitchLeftOn)
{
    EXPECT_FALSE(ai::isWebReadingEnabled()) << "no session";
    ds::setAuthToken(u"token"_s);
    EXPECT_TRUE(ai::isWebReadingEnabled());
    ds::setWebReadingEnabled(false);
    EXPECT_FALSE(ai::isWebReadingEnabled());
    // The token was set while user 42 was current and still counts for user 7, so only the switch
    // differs here.
    ds::setCurrentUserId(u"7"_s);
    EXPECT_TRUE(ai::isWebReadingEnabled()) << "the switch is per user";
}

} // namespace
} // namespace wyvra
