#pragma once

#include "tests/support/FakeBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <vector>

namespace wyvra::testing {

// An OAuth 2.0 / OpenID Connect identity provider on 127.0.0.1 for sign-in tests, driven by a
// TestBrowser:
//   GET  /authorize  the consent page: redirects (302) to the request's redirect_uri with a code
//                    and the request's state, or as the test chose (refusal, a wrong state, ...)
//   POST /token      checks the code, client_id, redirect_uri and the PKCE verifier against the
//                    challenge of the authorization request (S256), then answers as the test chose
// It records what it saw, so tests can assert on the requests the client sent.
//
//   FakeIdentityProvider provider;
//   provider.serveGoogle();                  // Google's settings point here while it lives
//   provider.setClaims({{"name", "Ada"}});
class FakeIdentityProvider final {
public:
    enum class Consent {
        grant,         // code + state
        refuse,        // error=access_denied, as when the user says no
        wrongState,    // code + a state that is not the request's
        providerError, // error=server_error
    };
    enum class TokenAnswer {
        withIdToken,    // access_token and id_token
        withoutIdToken, // access_token only
        unreadableIdToken, // an id_token that is not a JSON Web Token
        failure,        // tokenFailureStatus with {"error":"invalid_client"}
        notJson,        // 200 with an HTML body
    };

    explicit FakeIdentityProvider(quint16 port = 0); // 0: any free port
    ~FakeIdentityProvider();
    FakeIdentityProvider(const FakeIdentityProvider&) = delete;
    FakeIdentityProvider& operator=(const FakeIdentityProvider&) = delete;

    QUrl authorizationUrl() const;
    QUrl tokenUrl() const;

    // Points the provider's settings here, with this client, until destruction.
    void serveGoogle(const QString& clientId = QStringLiteral("google-client.apps"), const QString& clientSecret = {});
    void serveFacebook(const QString& appId = QStringLiteral("1234567890"));
    // Sets or removes any setting until destruction.
    void setSetting(const char* variable, std::optional<QByteArray> value);

    // --- What the provider does
    void setConsent(Consent consent) { m_consent = consent; }
    void setTokenAnswer(TokenAnswer answer, int failureStatus = 400);
    // Claims of the identity token besides iss, aud, sub and nonce (name, email, ...).
    void setClaims(QJsonObject claims) { m_claims = std::move(claims); }
    // The identity token's nonce instead of the one the authorization request carried.
    void setIdTokenNonce(std::optional<QString> nonce) { m_nonceOverride = std::move(nonce); }
    // Requested scopes reported as declined (with return_scopes=true); the rest count as granted.
    void setDeclinedScopes(QStringList scopes) { m_declinedScopes = std::move(scopes); }

    // --- What it saw
    QUrlQuery lastAuthorizationQuery() const { return m_authorizationQuery; }
    QUrlQuery lastTokenForm() const { return m_tokenForm; }
    int tokenRequestCount() const { return m_tokenRequestCount; }
    // Whether the last token request's code_verifier matched its code's S256 challenge.
    bool lastVerifierMatched() const { return m_verifierMatched; }

    // An unsigned JSON Web Token (header.payload.signature) carrying the claims.
    static QString unsignedJwt(const QJsonObject& claims);

    FakeBackend& server() { return m_server; }

private:
    struct IssuedCode {
        QString clientId;
        QString redirectUri;
        QString challenge;
        QString nonce;
    };

    FakeBackend::Response authorize(const FakeBackend::Request& request);
    FakeBackend::Response token(const FakeBackend::Request& request);

    FakeBackend m_server;
    std::vector<std::unique_ptr<ScopedSetting>> m_settings;
    Consent m_consent = Consent::grant;
    TokenAnswer m_tokenAnswer = TokenAnswer::withIdToken;
    int m_tokenFailureStatus = 400;
    QJsonObject m_claims;
    std::optional<QString> m_nonceOverride;
    QStringList m_declinedScopes;
    QMap<QString, IssuedCode> m_codes; // codes not yet exchanged
    int m_nextCode = 1;

    QUrlQuery m_authorizationQuery;
    QUrlQuery m_tokenForm;
    int m_tokenRequestCount = 0;
    bool m_verifierMatched = false;
};

} // namespace wyvra::testing
