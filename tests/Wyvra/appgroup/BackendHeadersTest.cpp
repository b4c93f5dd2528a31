#include "Wyvra/appgroup/BackendHeaders.h"

#include "platform/network/UrlRequest.h"
#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(AcceptLanguage, WeighsUpToThreeDistinctPreferredLanguages)
{
    struct Case {
        QStringList preferred;
        QString header;
    };
    const std::vector<Case> cases = {
        {{}, u"en"_s},
        {{u"hi-IN"_s}, u"hi-IN"_s},
        {{u"en-US"_s, u"fr"_s}, u"en-US, fr;q=0.8"_s},
        {{u"en-US"_s, u"hi-IN"_s, u"en-US"_s, u"fr-FR"_s, u"de"_s}, u"en-US, hi-IN;q=0.8, fr-FR;q=0.6"_s},
        // Tags are taken exactly as the system gives them: a different spelling is another tag.
        {{u"en-US"_s, u"en-us"_s, u"en"_s, u"de"_s}, u"en-US, en-us;q=0.8, en;q=0.6"_s},
        {{u"de"_s, u"de"_s, u"de"_s}, u"de"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred.join(u',').toStdString());
        EXPECT_EQ(WyvraDataService::acceptLanguage(c.preferred), c.header);
    }
}

TEST(BackendBaseURL, IsTheConfiguredHostWithoutAPath)
{
    testing::ScopedBackendUrl backend("https://staging.example/some/prefix/");
    EXPECT_EQ(WyvraDataService::backendBaseURL(), QUrl(u"https://staging.example"_s));
}

TEST(ApplyBackendHeaders, AddsBothHeadersOnlyForTheBackendHost)
{
    testing::ScopedBackendUrl backend("https://api.wyvra.test");
    struct Case {
        QString url;
        bool getsHeaders;
    };
    const std::vector<Case> cases = {
        {u"https://api.wyvra.test/api/v1/usage"_s, true},
        {u"https://API.WYVRA.TEST/api/v1/usage"_s, true},
        // Scheme and port are not compared.
        {u"http://api.wyvra.test:8443/api/v1/usage"_s, true},
        {u"https://api.openai.com/v1/chat/completions"_s, false},
        {u"https://api.wyvra.test.evil.example/api/v1/usage"_s, false},
        {u"https://wyvra.test/api/v1/usage"_s, false},
        {u""_s, false},
        {u"file:///tmp/upload.bin"_s, false},
        {u"mailto:someone@api.wyvra.test"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        platform::UrlRequest request{QUrl(c.url)};
        WyvraDataService::applyBackendHeaders(request);
        if (c.getsHeaders) {
            EXPECT_EQ(request.header("X-Wyvra-Messages"), QByteArray("1"));
            EXPECT_EQ(request.header("Accept-Language"), WyvraDataService::acceptLanguage().toUtf8());
        } else {
            EXPECT_TRUE(request.headers.isEmpty());
        }
    }
}

TEST(ApplyBackendHeaders, ReplacesValuesAlreadySet)
{
    testing::ScopedBackendUrl backend("https://api.wyvra.test");
    platform::UrlRequest request{QUrl(u"https://api.wyvra.test/api/v1/x"_s)};
    request.headers.add("x-wyvra-messages", "0");
    request.headers.add("Accept-Language", "xx");
    request.headers.add("Accept-Language", "yy");
    request.setHeader("Authorization", "Bearer t");

    WyvraDataService::applyBackendHeaders(request);

    EXPECT_EQ(request.headers.values("X-Wyvra-Messages"), QList<QByteArray>{"1"});
    EXPECT_EQ(request.headers.values("Accept-Language"), QList<QByteArray>{WyvraDataService::acceptLanguage().toUtf8()});
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer t"));
}

} // namespace
} // namespace wyvra
