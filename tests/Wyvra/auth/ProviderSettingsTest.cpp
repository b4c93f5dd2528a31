/*
 * Checks what the Google, Facebook and wait-limit settings come out as when nothing is set, when
 * usable values are set and when a value cannot be used. A ScopedSetting holds its value for the
 * length of its scope, and the settings are read anew on each call, so a test sets first and reads
 * after. An unusable value leaves the default in place, and for an endpoint it is also logged.
 */
#include "Wyvra/auth/ProviderSettings.h"

#include "platform/log/Log.h"
#include "tests/support/ScopedSetting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::ProviderSettings {
namespace {

using testing::ScopedSetting;

TEST(ProviderSettingsTest, DefaultsWhenNothingIsSet)
{
    // nullopt clears what the machine running the tests may have set, so the defaults are really
    // what is read.
    const ScopedSetting settings[] = {
        {googleClientIdVariable, std::nullopt},           {googleClientSecretVariable, std::nullopt},
        {googleAuthorizationUrlVariable, std::nullopt},   {googleTokenUrlVariable, std::nullopt},
        {facebookAppIdVariable, std::nullopt},            {facebookAuthorizationUrlVariable, std::nullopt},
        {facebookTokenUrlVariable, std::nullopt},         {waitLimitVariable, std::nullopt},
    };
    const Google google = ProviderSettings::google();
    EXPECT_TRUE(google.clientId.isEmpty());
    EXPECT_TRUE(google.clientSecret.isEmpty());
    EXPECT_EQ(google.authorizationUrl, QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s));
    EXPECT_EQ(google.tokenUrl, QUrl(u"https://oauth2.googleapis.com/token"_s));
    const Facebook facebook = ProviderSettings::facebook();
    EXPECT_TRUE(facebook.appId.isEmpty());
    EXPECT_EQ(facebook.authorizationUrl, QUrl(u"https://www.facebook.com/v19.0/dialog/oauth"_s));
    EXPECT_EQ(facebook.tokenUrl, QUrl(u"https://graph.facebook.com/v19.0/oauth/access_token"_s));
    EXPECT_EQ(waitLimit(), 600s);
}

TEST(ProviderSettingsTest, SettingsReplaceTheDefaultsOnEveryRead)
{
    const ScopedSetting settings[] = {
        {googleClientIdVariable, " id.apps \n"},
        {googleClientSecretVariable, "GOCSPX-x"},
        {googleAuthorizationUrlVariable, "https://auth.example/authorize"},
        {googleTokenUrlVariable, "http://127.0.0.1:8080/token"},
        {facebookAppIdVariable, "42"},
        {facebookAuthorizationUrlVariable, "https://fb.example/dialog/oauth"},
        {facebookTokenUrlVariable, "https://graph.example/oauth/access_token"},
        {waitLimitVariable, "1.5"},
    };
    const Google google = ProviderSettings::google();
    EXPECT_EQ(google.clientId, u"id.apps"_s);
    EXPECT_EQ(google.clientSecret, u"GOCSPX-x"_s);
    EXPECT_EQ(google.authorizationUrl, QUrl(u"https://auth.example/authorize"_s));
    EXPECT_EQ(google.tokenUrl, QUrl(u"http://127.0.0.1:8080/token"_s));
    const Facebook facebook = ProviderSettings::facebook();
    EXPECT_EQ(facebook.appId, u"42"_s);
    EXPECT_EQ(facebook.authorizationUrl, QUrl(u"https://fb.example/dialog/oauth"_s));
    EXPECT_EQ(facebook.tokenUrl, QUrl(u"https://graph.example/oauth/access_token"_s));
    EXPECT_EQ(waitLimit(), 1500ms);

    // Laid over the 42 that is still in scope, it shows that the read above was not kept for later
    // calls.
    const ScopedSetting changed(facebookAppIdVariable, "43");
    EXPECT_EQ(ProviderSettings::facebook().appId, u"43"_s);
}

TEST(ProviderSettingsTest, AnEndpointThatIsNotHttpsKeepsTheDefault)
{
    // In turn: plain http to another host, a scheme that is not for the web, text that is no URL,
    // and https without a host.
    for (const QByteArray value : {"http://auth.example/authorize", "ftp://auth.example", "not a url", "https://"}) {
        const ScopedSetting setting(googleTokenUrlVariable, value);
        // Made anew for each value, so the one line counted below comes from that value's single
        // read.
        log::Capture logged;
        EXPECT_EQ(ProviderSettings::google().tokenUrl, QUrl(u"https://oauth2.googleapis.com/token"_s)) << value.constData();
        EXPECT_EQ(logged.countContaining(u"[ProviderSettings] ignoring WYVRA_GOOGLE_TOKEN_URL"_s), 1);
    }
}

TEST(ProviderSettingsTest, AWaitLimitThatIsNotAPositiveNumberKeepsTheDefault)
{
    // Zero, a negative, a word, and two values that are no finite number. 100000 is positive and
    // finite but refused too, so the limit also has an upper bound.
    for (const QByteArray value : {"0", "-5", "soon", "inf", "nan", "100000"}) {
        const ScopedSetting setting(waitLimitVariable, value);
        EXPECT_EQ(waitLimit(), 600s) << value.constData();
    }
}

} // namespace
} // namespace wyvra::ProviderSettings
