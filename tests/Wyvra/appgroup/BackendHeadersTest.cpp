/*
 * Pins how the Accept-Language value is built, either from a given list or from the locale
 * variables of the environment, and which requests receive it. The backend's host comes from the
 * configured base URL, which ScopedBackendUrl sets for the length of a test. applyBackendHeaders()
 * compares a request's host with that one and, on a match, sets two headers in place of any
 * earlier values.
 */
#include "Wyvra/appgroup/BackendHeaders.h"

#include "platform/network/UrlRequest.h"
#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"
#include "tests/support/ScopedSetting.h"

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
    // Repeats are dropped before the list is cut to three. In the fourth case the second en-US
    // goes, leaving en-US, hi-IN, fr-FR and de; the first three get no weight, 0.8 and 0.6, and de
    // falls off. An empty list gives en.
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

TEST(AcceptLanguage, ComesFromTheDesktopsLanguageSettings)
{
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        QString header;
    };
    // The entries of LANGUAGE, split at colons, come first, followed by LC_ALL, LC_MESSAGES and
    // LANG in that order. With fr:de and en_GB.UTF-8 this gives fr, de, en-GB. A C or POSIX locale
    // counts as en, and so does having no variable set.
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, "en_US.UTF-8", u"en-US"_s},
        {"fr_FR:de_DE:en_US", nullptr, nullptr, "fr_FR.UTF-8", u"fr-FR, de-DE;q=0.8, en-US;q=0.6"_s},
        {"fr:de", nullptr, nullptr, "en_GB.UTF-8", u"fr, de;q=0.8, en-GB;q=0.6"_s},
        {nullptr, nullptr, nullptr, "C.UTF-8", u"en"_s},
        {nullptr, nullptr, nullptr, "POSIX", u"en"_s},
        {nullptr, nullptr, nullptr, nullptr, u"en"_s},
        // Under the C locale the C library ignores LANGUAGE, and so do we.
        {"fr_FR:de_DE", nullptr, nullptr, "C", u"en"_s},
        {"fr_FR:de_DE", nullptr, nullptr, nullptr, u"en"_s},
        {"fr_FR:de_DE", "C.UTF-8", nullptr, "de_AT.UTF-8", u"en, de-AT;q=0.8"_s},
        {nullptr, "it_IT.UTF-8", "es_ES.UTF-8", "pt_BR.UTF-8", u"it-IT, es-ES;q=0.8, pt-BR;q=0.6"_s},
        {nullptr, nullptr, "es_ES.UTF-8", "es_ES.UTF-8", u"es-ES"_s},
        // Encodings and modifiers dropped, duplicates and empty entries skipped.
        {"sr_RS@latin::sr_RS.UTF-8:de_DE.ISO-8859-1@euro", nullptr, nullptr, "sr_RS.UTF-8", u"sr-RS, de-DE;q=0.8"_s},
        // What is no language tag never reaches a header.
        {"x\r\nSet-Cookie: a:fr", nullptr, nullptr, "en_US.UTF-8", u"fr, en-US;q=0.8"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        // Keeps a variable without a value apart from one holding an empty text: a null pointer
        // becomes nullopt, not an empty byte array.
        const auto value = [](const char* text) { return text ? std::optional<QByteArray>(text) : std::nullopt; };
        // The four settings are named objects because a temporary would be destroyed at its
        // semicolon, before acceptLanguage() reads the environment.
        const testing::ScopedSetting language("LANGUAGE", value(c.language));
        const testing::ScopedSetting lcAll("LC_ALL", value(c.lcAll));
        const testing::ScopedSetting lcMessages("LC_MESSAGES", value(c.lcMessages));
        const testing::ScopedSetting lang("LANG", value(c.lang));
        EXPECT_EQ(WyvraDataService::acceptLanguage(), c.header);
    }
}

TEST(BackendBaseURL, IsTheConfiguredHostWithoutAPath)
{
    // The path and the trailing slash of the setting are cut off, so a prefix configured here does
    // not become part of the base URL.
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
    // The whole host has to match, without regard to case. A longer name that merely begins with
    // the backend's host gets nothing, and neither does the parent domain. In the mailto URL the
    // name is part of the path, so that URL has no host to compare.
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
            // Computed at this point rather than written out, since the value depends on the
            // locale of the machine running the test.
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
    // The lower-case name shows that an existing header is found whatever its spelling, and the
    // doubled Accept-Language that all earlier values are replaced, not just one.
    request.headers.add("x-wyvra-messages", "0");
    request.headers.add("Accept-Language", "xx");
    request.headers.add("Accept-Language", "yy");
    request.setHeader("Authorization", "Bearer t");

    WyvraDataService::applyBackendHeaders(request);

    EXPECT_EQ(request.headers.values("X-Wyvra-Messages"), QList<QByteArray>{"1"});
    EXPECT_EQ(request.headers.values("Accept-Language"), QList<QByteArray>{WyvraDataService::acceptLanguage().toUtf8()});
    // Headers other than the two stay as the caller set them.
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer t"));
}

} // namespace
} // namespace wyvra
