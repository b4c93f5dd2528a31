/*
 * Acts as an OAuth 2.0 and OpenID Connect provider on a local FakeBackend, with consent and token
 * outcomes chosen by the test. authorize() records the query, issues a code and redirects back;
 * token() then checks the exchange against what was stored with that code in m_codes and answers
 * as m_tokenAnswer says. serveGoogle() and serveFacebook() direct the application's provider
 * settings to these two endpoints, and the destructor undoes the changes.
 */
#include "tests/support/FakeIdentityProvider.h"

#include "Wyvra/auth/ProviderSettings.h"

#include <QCryptographicHash>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The URL-safe alphabet without padding, as both JWT parts and PKCE challenges require.
constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QString value(const QUrlQuery& query, const QString& name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// A form body or query string, "+" read as a space.
QUrlQuery formOf(QByteArray encoded)
{
    // QUrlQuery does not read a plus as a space, so it is translated first. A literal plus arrives
    // as %2B and is not touched.
    encoded.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(encoded));
}

QByteArray formEncoded(const QList<std::pair<QString, QString>>& pairs)
{
    QByteArray encoded;
    for (const auto& [name, text] : pairs) {
        if (!encoded.isEmpty())
            encoded += '&';
        // A literal percent sign is encoded as %25, so "%20" in the result can only stand for a
        // space. authorize() relies on that when it turns it into a plus.
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(text);
    }
    return encoded;
}

FakeBackend::Response jsonAnswer(int status, const QJsonObject& body)
{
    FakeBackend::Response response;
    response.status = status;
    response.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return response;
}

// The PKCE S256 transformation: the SHA-256 of the verifier, in base64url. token() compares it
// with the challenge sent to authorize().
QString s256(const QString& verifier)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256).toBase64(base64Url));
}

} // namespace

FakeIdentityProvider::FakeIdentityProvider(quint16 port)
    : m_server(port)
{
    m_server.on("GET", "/authorize").handle([this](const FakeBackend::Request& request) { return authorize(request); });
    m_server.on("POST", "/token").handle([this](const FakeBackend::Request& request) { return token(request); });
}

FakeIdentityProvider::~FakeIdentityProvider()
{
    // Newest first, so a setting changed twice ends as it was before the first change.
    while (!m_settings.empty())
        m_settings.pop_back();
}

QUrl FakeIdentityProvider::authorizationUrl() const
{
    return m_server.url(u"/authorize");
}

QUrl FakeIdentityProvider::tokenUrl() const
{
    return m_server.url(u"/token");
}

// Changes are stacked in m_settings and stay in force until the destructor unwinds them; setting
// the same variable again adds a second entry instead of replacing the first.
void FakeIdentityProvider::setSetting(const char* variable, std::optional<QByteArray> value)
{
    m_settings.push_back(std::make_unique<ScopedSetting>(variable, std::move(value)));
}

void FakeIdentityProvider::serveGoogle(const QString& clientId, const QString& clientSecret)
{
    setSetting(ProviderSettings::googleClientIdVariable, clientId.toUtf8());
    // An empty secret is passed as no value, not as an empty one.
    setSetting(ProviderSettings::googleClientSecretVariable,
               clientSecret.isEmpty() ? std::nullopt : std::optional<QByteArray>(clientSecret.toUtf8()));
    setSetting(ProviderSettings::googleAuthorizationUrlVariable, authorizationUrl().toEncoded());
    setSetting(ProviderSettings::googleTokenUrlVariable, tokenUrl().toEncoded());
}

void FakeIdentityProvider::serveFacebook(const QString& appId)
{
    setSetting(ProviderSettings::facebookAppIdVariable, appId.toUtf8());
    setSetting(ProviderSettings::facebookAuthorizationUrlVariable, authorizationUrl().toEncoded());
    setSetting(ProviderSettings::facebookTokenUrlVariable, tokenUrl().toEncoded());
}

// failureStatus matters only with TokenAnswer::failure; the other answers ignore it.
void FakeIdentityProvider::setTokenAnswer(TokenAnswer answer, int failureStatus)
{
    m_tokenAnswer = answer;
    m_tokenFailureStatus = failureStatus;
}

// Builds the three dot-separated parts of a JWT. The third is just the encoded word "unsigned", so
// the token can be decoded but would fail any signature check.
QString FakeIdentityProvider::unsignedJwt(const QJsonObject& claims)
{
    const QByteArray header = QByteArrayLiteral(R"({"alg":"none","typ":"JWT"})").toBase64(base64Url);
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(base64Url);
    return QString::fromLatin1(header + '.' + payload + '.' + QByteArray("unsigned").toBase64(base64Url));
}

// Answers with a redirect whatever the consent, since refusals and errors also travel back to the
// client in the redirect's query.
FakeBackend::Response FakeIdentityProvider::authorize(const FakeBackend::Request& request)
{
    const QUrlQuery query = formOf(request.query.toLatin1());
    m_authorizationQuery = query;
    const QString redirectUri = value(query, u"redirect_uri"_s);
    const QString state = value(query, u"state"_s);

    QList<std::pair<QString, QString>> answer;
    switch (m_consent) {
    case Consent::grant:
    // A wrong state still comes with a code that token() would accept, so only the client's own
    // state check can stop the sign-in: "abc" comes back as "forged-abc".
    case Consent::wrongState: {
        const QString code = u"code-%1"_s.arg(m_nextCode++);
        // Ties the code to this request's client, redirect address, challenge and nonce. Without a
        // code_challenge the code can never be redeemed, because the hash compared with it is
        // never empty.
        m_codes.insert(code, IssuedCode{value(query, u"client_id"_s), redirectUri, value(query, u"code_challenge"_s),
                                        value(query, u"nonce"_s)});
        answer = {{u"code"_s, code}, {u"state"_s, m_consent == Consent::grant ? state : u"forged-"_s + state}};
        // Sorts the requested scopes by m_declinedScopes: for "email,public_profile" with email
        // declined, granted_scopes is "public_profile" and denied_scopes is "email".
        if (value(query, u"return_scopes"_s) == u"true") {
            QStringList granted;
            QStringList declined;
            for (const QString& scope : value(query, u"scope"_s).split(QRegularExpression(u"[ ,]"_s), Qt::SkipEmptyParts))
                (m_declinedScopes.contains(scope) ? declined : granted).append(scope);
            answer.append({u"granted_scopes"_s, granted.join(u',')});
            answer.append({u"denied_scopes"_s, declined.join(u',')});
        }
        break;
    }
    case Consent::refuse:
        answer = {{u"error"_s, u"access_denied"_s},
                  {u"error_reason"_s, u"user_denied"_s},
                  {u"error_description"_s, u"Permissions error."_s},
                  {u"state"_s, state}};
        break;
    case Consent::providerError:
        answer = {{u"error"_s, u"server_error"_s}, {u"state"_s, state}};
        break;
    }

    FakeBackend::Response response;
    response.status = 302;
    // Spaces as "+", as form-encoding providers write them.
    QByteArray location = redirectUri.toUtf8() + '?' + formEncoded(answer).replace("%20", "+");
    response.headers.append({QByteArray("Location"), location});
    return response;
}

FakeBackend::Response FakeIdentityProvider::token(const FakeBackend::Request& request)
{
    // Counted before any check, so refused exchanges count too.
    ++m_tokenRequestCount;
    const QUrlQuery form = formOf(request.body);
    m_tokenForm = form;

    const QString code = value(form, u"code"_s);
    const auto issued = m_codes.constFind(code);
    // The lookup must be tested first, as issued cannot be dereferenced for an unknown code.
    m_verifierMatched = issued != m_codes.cend() && s256(value(form, u"code_verifier"_s)) == issued->challenge;
    // Each mismatch gives the same invalid_grant answer, and the code stays redeemable because it
    // is removed only after the checks pass.
    if (issued == m_codes.cend() || !m_verifierMatched || value(form, u"grant_type"_s) != u"authorization_code"
        || value(form, u"client_id"_s) != issued->clientId || value(form, u"redirect_uri"_s) != issued->redirectUri)
        return jsonAnswer(400, QJsonObject{{u"error"_s, u"invalid_grant"_s}});
    // Copied because removing the code invalidates issued, while the client id and nonce are still
    // needed for the ID token.
    const IssuedCode grant = *issued;
    m_codes.remove(code); // a code is good once

    // Reached only by a valid exchange, so even a chosen failure uses up the code, and a retry
    // with it gets invalid_grant.
    switch (m_tokenAnswer) {
    case TokenAnswer::failure:
        return jsonAnswer(m_tokenFailureStatus, QJsonObject{{u"error"_s, u"invalid_client"_s}});
    case TokenAnswer::notJson: {
        FakeBackend::Response response;
        response.headers.append({QByteArray("Content-Type"), QByteArray("text/html")});
        response.body = "<html><body>Something went wrong</body></html>";
        return response;
    }
    case TokenAnswer::withoutIdToken:
        return jsonAnswer(200, QJsonObject{{u"access_token"_s, u"access-%1"_s.arg(code)},
                                           {u"token_type"_s, u"bearer"_s},
                                           {u"expires_in"_s, 3600}});
    case TokenAnswer::unreadableIdToken:
        return jsonAnswer(200, QJsonObject{{u"access_token"_s, u"access-%1"_s.arg(code)}, {u"id_token"_s, u"not-a-token"_s}});
    case TokenAnswer::withIdToken:
        break;
    }
    // The test's claims go in first and the inserts below replace entries of the same name, so
    // m_claims cannot change iss, aud, sub or nonce. A differing nonce has to come from
    // m_nonceOverride.
    QJsonObject claims = m_claims;
    claims.insert(u"iss"_s, m_server.baseUrl().toString());
    claims.insert(u"aud"_s, grant.clientId);
    claims.insert(u"sub"_s, u"10769150350006150715113082367"_s);
    claims.insert(u"nonce"_s, m_nonceOverride.value_or(grant.nonce));
    return jsonAnswer(200, QJsonObject{{u"access_token"_s, u"access-%1"_s.arg(code)},
                                       {u"token_type"_s, u"bearer"_s},
                                       {u"expires_in"_s, 3600},
                                       {u"id_token"_s, unsignedJwt(claims)}});
}

} // namespace wyvra::testing
