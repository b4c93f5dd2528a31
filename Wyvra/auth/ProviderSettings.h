#pragma once

#include <QString>
#include <QUrl>

#include <chrono>

// How this installation reaches Google and Facebook for sign-in. Each value is a setting: an
// environment variable replaces the default (a client id of our own, staging endpoints, tests
// against a fake identity provider). Read on every call.
namespace wyvra::ProviderSettings {

inline constexpr auto googleClientIdVariable = "WYVRA_GOOGLE_CLIENT_ID";
// Google's desktop clients have a secret that is not confidential; empty sends none.
inline constexpr auto googleClientSecretVariable = "WYVRA_GOOGLE_CLIENT_SECRET";
inline constexpr auto googleAuthorizationUrlVariable = "WYVRA_GOOGLE_AUTHORIZATION_URL";
inline constexpr auto googleTokenUrlVariable = "WYVRA_GOOGLE_TOKEN_URL";
inline constexpr auto facebookAppIdVariable = "WYVRA_FACEBOOK_APP_ID";
inline constexpr auto facebookAuthorizationUrlVariable = "WYVRA_FACEBOOK_AUTHORIZATION_URL";
inline constexpr auto facebookTokenUrlVariable = "WYVRA_FACEBOOK_TOKEN_URL";
// Seconds a sign-in waits for the browser to come back before it counts as cancelled.
inline constexpr auto waitLimitVariable = "WYVRA_SIGN_IN_WAIT_SECONDS";

inline constexpr auto defaultGoogleAuthorizationUrl = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr auto defaultGoogleTokenUrl = "https://oauth2.googleapis.com/token";
inline constexpr auto defaultFacebookAuthorizationUrl = "https://www.facebook.com/v19.0/dialog/oauth";
inline constexpr auto defaultFacebookTokenUrl = "https://graph.facebook.com/v19.0/oauth/access_token";
inline constexpr std::chrono::seconds defaultWaitLimit{600};

struct Google {
    QString clientId; // empty: Google sign-in is not configured
    QString clientSecret;
    QUrl authorizationUrl;
    QUrl tokenUrl;
};

struct Facebook {
    QString appId; // empty: Facebook login is unavailable
    QUrl authorizationUrl;
    QUrl tokenUrl;
};

// An endpoint setting is taken when it is an https URL (http only to a loopback host); any other
// value is logged and the default used.
Google google();
Facebook facebook();
// A positive number of seconds (fractions allowed), else the default.
std::chrono::milliseconds waitLimit();

} // namespace wyvra::ProviderSettings
