/*
 * Plays the servers the program talks to, on local ports: sign-in, passkeys, chats, AI answers,
 * model files, updates and profile data. The constructor registers groups of routes on one
 * FakeBackend. A typical handler first calls caller(), which turns the bearer token back into an
 * account and a session id, and then reads or changes that account's records in the shared member
 * maps. signIn() makes the sessions and tokens, and a session ends when its id enters
 * m_endedSessions. With a data folder the state is loaded at the start and saved after requests
 * that may have changed it.
 */
#include "tests/support/LocalBackend.h"

#include "tests/support/LocalBackendSharing.h"
#include "tests/support/WordListHost.h"

#include "Wyvra/auth/Country.h"
#include "Wyvra/auth/ProviderSettings.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/ondevice/ModelChoice.h"
#include "Wyvra/passkeys/PasskeyWire.h"
#include "Wyvra/voice/SpeechModelDownload.h"
#include "platform/network/Hosts.h"
#include "tests/support/FakeProvider.h"
#include "tests/support/LocalBackendReplies.h"
#include "tests/support/ModelFiles.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TestUpdateKey.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// signIn() writes this into its tokens and caller() demands it, so a token with another issuer,
// such as an identity token, does not pass as a session.
constexpr auto issuer = "wyvra-local-backend";
// 30 days, 2,592,000 seconds. It sets both the token's own expiry and the expiresIn value told to
// the client.
constexpr qint64 sessionSeconds = 30 * 24 * 3600;

// Searches from the end for the newest user message that has text. A user message made only of
// parts without text, such as an image, is passed over and the search goes on to an earlier one.
// With none left the result is empty, and cannedAnswer() then leaves out its quotation.
QString localLastUserText(const QJsonArray& messages)
{
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QJsonObject message = messages.at(i).toObject();
        if (message.value(u"role"_s).toString() != u"user"_s)
            continue;
        const QJsonValue content = message.value(u"content"_s);
        // A plain string is returned even when it is empty; only a list of parts can send the loop
        // on to an older message.
        if (content.isString())
            return content.toString();
        for (const QJsonValue& part : content.toArray()) // Anthropic's and OpenAI's lists of parts
            if (part.toObject().contains(u"text"_s))
                return part.toObject().value(u"text"_s).toString();
    }
    return {};
}

// Gemini's body has another shape: the last entry of `contents` is taken whatever its role, and
// only its first part is read. Missing or empty lists give an empty string.
QString localGeminiUserText(const QJsonObject& body)
{
    const QJsonArray contents = body.value(u"contents"_s).toArray();
    if (contents.isEmpty())
        return {};
    const QJsonArray parts = contents.last().toObject().value(u"parts"_s).toArray();
    return parts.isEmpty() ? QString() : parts.first().toObject().value(u"text"_s).toString();
}

} // namespace

LocalBackend::LocalBackend()
    : LocalBackend(Ports{})
{
}

// The handlers registered here capture `this`, so the object has to stay at its address for as
// long as the servers answer requests.
LocalBackend::LocalBackend(Ports ports, QString dataFolder)
    : m_backend(ports.backend)
    , m_hub(ports.modelHub)
    , m_identity(ports.identityProvider)
    , m_relyingParty(PasskeyWire::relyingPartyDomain())
    , m_dataFolder(std::move(dataFolder))
{
    // Google and Facebook sign-in share this one identity provider, so both bring these claims;
    // the social route reads the email and the name from them.
    m_identity.setClaims({{u"email"_s, u"ada@example.com"_s}, {u"name"_s, u"Ada Lovelace"_s},
                          {u"email_verified"_s, true}});
    serveAccounts();
    servePasskeys();
    serveChats();
    serveAnswers();
    serveModels();
    serveUpdates();
    serveProfile();
    serveQuickNotes();
    serveLibrary();
    serveAttachments();
    serveImages();
    // The first callback tells who is calling, showing the phone number when the account has no
    // display name. The second hands out the account's documents by reference, so changes land in
    // the backend's own store, and an account without any gets an empty map.
    serveShareLinks(
        m_backend,
        [this](const FakeBackend::Request& request) -> std::optional<ShareCaller> {
            const auto signedIn = caller(request);
            if (!signedIn)
                return std::nullopt;
            const Account& account = signedIn->first;
            return ShareCaller{account.id, account.displayName.isEmpty() ? account.phone : account.displayName};
        },
        [this](const QString& accountId) -> QMap<QString, QJsonObject>& { return m_documents[accountId]; });
    // Takes the same caller lookup, plus a way to fetch a chat's title and messages when it
    // becomes shared, and the canned answer for prompts sent in a shared chat.
    m_sharedChats = std::make_unique<SharedChatHost>(
        m_backend,
        [this](const FakeBackend::Request& request) -> std::optional<ShareCaller> {
            const auto signedIn = caller(request);
            if (!signedIn)
                return std::nullopt;
            const Account& account = signedIn->first;
            return ShareCaller{account.id, account.displayName.isEmpty() ? account.phone : account.displayName};
        },
        [this](qint64 sessionId, const QString& accountId) -> std::optional<SharedChatHost::Seed> {
            // Both the chat id and the owner must match, so an account can seed a shared chat only
            // from one of its own.
            for (const ChatSession& chat : std::as_const(m_chats)) {
                if (chat.id == sessionId && chat.userId == accountId)
                    return SharedChatHost::Seed{chat.title, chat.messages};
            }
            return std::nullopt;
        },
        [](const QString& prompt) { return cannedAnswer(prompt).join(QString()); });
    serveTelemetry();
    serveConfiguration();
    serveWebPages();
    serveWordLists();
    serveFeedback();
    serveGithub();

    // Without a folder nothing is loaded, the timer is never connected and the state lives only as
    // long as the object.
    if (!m_dataFolder.isEmpty()) {
        loadState();
        // Written once the request's answer is made: a GET changes nothing worth keeping.
        m_saveTimer.setSingleShot(true);
        // An interval of 0 fires on the next turn of the event loop, after the current handler has
        // returned. Being single-shot, the timer writes once for each time it is started.
        m_saveTimer.setInterval(0);
        QObject::connect(&m_saveTimer, &QTimer::timeout, &m_backend, [this] { save(); });
        // The method alone decides, so a POST that changed nothing is followed by a save too.
        // Routes that alter state therefore should not use GET, or the change waits for some later
        // request to be written.
        QObject::connect(&m_backend, &FakeBackend::requestReceived, &m_backend, [this] {
            if (m_backend.lastRequest().method != "GET")
                scheduleSave();
        });
    }
}

// A running timer means a change is still unwritten and the event loop may not turn again, so it
// is saved here, while the members still exist.
LocalBackend::~LocalBackend()
{
    if (m_saveTimer.isActive())
        save();
}

// All three servers must have a port. QUrl::port() gives -1 for an address without one, hence the
// tests for more than 0.
bool LocalBackend::isListening() const
{
    return m_backend.port() != 0 && m_hub.url().port() > 0 && m_identity.tokenUrl().port() > 0;
}

// Pairs of variable name and value that send the program here. One backend address serves the web
// pages and five AI providers as well, which works because their paths differ. The values hold the
// ports in use, so ask only once isListening() is true.
QList<std::pair<QByteArray, QByteArray>> LocalBackend::environment() const
{
    const QByteArray backend = m_backend.baseUrl().toEncoded();
    const QByteArray authorize = m_identity.authorizationUrl().toEncoded();
    const QByteArray token = m_identity.tokenUrl().toEncoded();
    return {
        {platform::Hosts::backendVariable, backend},
        {platform::Hosts::webVariable, backend},
        {ProviderSettings::googleClientIdVariable, googleClientId},
        {ProviderSettings::googleAuthorizationUrlVariable, authorize},
        {ProviderSettings::googleTokenUrlVariable, token},
        {ProviderSettings::facebookAppIdVariable, facebookAppId},
        {ProviderSettings::facebookAuthorizationUrlVariable, authorize},
        {ProviderSettings::facebookTokenUrlVariable, token},
        {ProviderHosts::openAIVariable, backend},
        {ProviderHosts::groqVariable, backend},
        {ProviderHosts::xAIVariable, backend},
        {ProviderHosts::geminiVariable, backend},
        {ProviderHosts::anthropicVariable, backend},
        {platform::Hosts::modelHubVariable, m_hub.url().toEncoded()},
    };
}

// Returns the answer in pieces, so that a streaming route can send one event for each; joined they
// make the full sentence. The prompt "Hi" ends it with: backend to “Hi”. An empty or blank prompt
// ends it right after "backend".
QStringList LocalBackend::cannedAnswer(const QString& prompt)
{
    QString quoted = prompt.simplified();
    // Keeps the quotation to 60 characters: a prompt of 61 becomes its first 59 and the ellipsis,
    // while one of exactly 60 stays whole.
    if (quoted.size() > 60)
        quoted = quoted.left(59) + u'…';
    QStringList pieces{u"This "_s, u"is "_s, u"a "_s, u"canned "_s, u"answer "_s, u"from "_s, u"the "_s, u"local "_s,
                       u"backend"_s};
    if (!quoted.isEmpty())
        pieces << u" to “"_s << quoted << u"”"_s;
    pieces << u"."_s;
    return pieces;
}

// --- Accounts

void LocalBackend::serveAccounts()
{
    // No message goes out: the verify route below takes the fixed phoneCode for whatever number is
    // given. The length check counts all characters, not just digits.
    m_backend.on("POST", "/api/v1/auth/phone/request-otp").handle([](const FakeBackend::Request& request) {
        if (request.json().object().value(u"phone"_s).toString().size() < 4)
            return localMessage(400, u"Enter a valid phone number."_s);
        return localJson(200, QJsonObject{{u"success"_s, true}});
    });
    m_backend.on("POST", "/api/v1/auth/phone/verify-otp").handle([this](const FakeBackend::Request& request) {
        const QJsonObject body = request.json().object();
        const QString phone = body.value(u"phone"_s).toString();
        if (body.value(u"code"_s).toString() != QLatin1StringView(phoneCode))
            return localMessage(400, u"That code is not right. Check it and try again."_s);
        // The account id is built from the digits alone, so the same number typed with other
        // spacing finds the same account: "+1 555-0100" and "1 555 0100" both give
        // "phone-15550100". The phone field keeps the spelling that was sent.
        QString digits = phone;
        digits.remove(QRegularExpression(u"[^0-9]"_s));
        return signIn(Account{u"phone-"_s + digits, phone, {}, {}, u"phone"_s}, body);
    });
    m_backend.on("POST", "/api/v1/auth/social").handle([this](const FakeBackend::Request& request) {
        const QJsonObject body = request.json().object();
        const QString provider = body.value(u"provider"_s).toString();
        const QJsonObject identity = localClaims(body.value(u"identityToken"_s).toString());
        // The `sub` claim is needed because the account id is made from it; without one, different
        // people would share the id "google-".
        if ((provider != u"google"_s && provider != u"facebook"_s) || identity.value(u"sub"_s).toString().isEmpty())
            return localMessage(401, u"That sign-in could not be confirmed."_s);
        // The token's name is used only when the request has no displayName string; an empty
        // string that was sent stands. The provider goes in front of the id, so equal `sub` values
        // from Google and Facebook remain two accounts.
        const QString name = body.value(u"displayName"_s).toString(identity.value(u"name"_s).toString());
        return signIn(Account{provider + u'-' + identity.value(u"sub"_s).toString(), {},
                              identity.value(u"email"_s).toString(), name, provider},
                      body);
    });

    m_backend.on("GET", "/api/v1/auth/me").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn) {
            // caller() gives nothing for an ended session and for a bad token alike, so the
            // session id is read once more to tell the client which it was. mid(7) drops the seven
            // characters of "Bearer ".
            const QString sid = localClaims(QString::fromLatin1(request.header("Authorization").mid(7))).value(u"sid"_s).toString();
            return m_endedSessions.contains(sid) ? localMessage(401, u"Session revoked"_s, u"session_revoked"_s) : localUnauthorised();
        }
        // The token that was sent goes back unchanged, so asking here does not start a new
        // session.
        return sessionAnswer(QString::fromLatin1(request.header("Authorization").mid(7)), signedIn->first);
    });
    m_backend.on("DELETE", "/api/v1/auth/me").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Every session of the account is ended, so tokens held by its other devices stop working
        // as well.
        for (const DeviceSession& session : std::as_const(m_sessions))
            if (session.userId == signedIn->first.id)
                m_endedSessions.insert(session.id);
        // Added by itself too, so that the caller's token ends even if m_sessions has no row for
        // it; a repeated id makes no difference.
        m_endedSessions.insert(signedIn->second);
        return localJson(200, QJsonObject{{u"success"_s, true}});
    });
    m_backend.on("GET", "/api/v1/auth/me/export").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const Account& account = signedIn->first;
        return localJson(200, QJsonObject{{u"user"_s, QJsonObject{{u"id"_s, account.id}, {u"phone"_s, account.phone},
                                                             {u"email"_s, account.email}}},
                                     {u"exportedAt"_s, localNow()}});
    });
    // Succeeds with or without a valid token, so a client can log out twice, or after its session
    // has ended, without seeing an error.
    m_backend.on("POST", "/api/v1/auth/logout").handle([this](const FakeBackend::Request& request) {
        if (const auto signedIn = caller(request))
            m_endedSessions.insert(signedIn->second);
        return localJson(200, QJsonObject{{u"success"_s, true}});
    });

    m_backend.on("GET", "/api/v1/auth/sessions").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray sessions;
        // Ended sessions stay in m_sessions and are filtered out here. The row whose id equals the
        // one in the caller's token is marked as current.
        for (const DeviceSession& session : std::as_const(m_sessions)) {
            if (session.userId != signedIn->first.id || m_endedSessions.contains(session.id))
                continue;
            sessions.append(QJsonObject{{u"id"_s, session.id}, {u"deviceName"_s, session.deviceName},
                                        {u"platform"_s, session.platform}, {u"appVersion"_s, session.appVersion},
                                        {u"createdAt"_s, session.createdAt}, {u"lastSeenAt"_s, localNow()},
                                        {u"current"_s, session.id == signedIn->second}});
        }
        return localJson(200, QJsonObject{{u"sessions"_s, sessions}});
    });
    m_backend.on("POST", "/api/v1/auth/sessions/revoke-others").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        int revoked = 0;
        for (const DeviceSession& session : std::as_const(m_sessions)) {
            // Only sessions still open are counted: with the caller's own, one other open and one
            // already ended, the answer is 1.
            if (session.userId == signedIn->first.id && session.id != signedIn->second && !m_endedSessions.contains(session.id)) {
                m_endedSessions.insert(session.id);
                ++revoked;
            }
        }
        return localJson(200, QJsonObject{{u"revoked"_s, revoked}});
    });
    m_backend.on("DELETE", QRegularExpression(u"^/api/v1/auth/sessions/([^/]+)$"_s)).handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // The id is the last part of the path and may arrive percent-encoded.
        const QString id = QUrl::fromPercentEncoding(request.path.section(u'/', -1).toUtf8());
        for (const DeviceSession& session : std::as_const(m_sessions)) {
            // An unknown id, another account's session and one that has already ended all lead to
            // the same 404 below.
            if (session.id == id && session.userId == signedIn->first.id && !m_endedSessions.contains(id)) {
                m_endedSessions.insert(id);
                return localJson(200, QJsonObject{{u"success"_s, true}});
            }
        }
        return localMessage(404, u"Session not found"_s);
    });

    m_backend.on("GET", "/api/v1/countries").handle([](const FakeBackend::Request&) {
        QJsonArray countries;
        for (const Country& country : Country::builtIn()) {
            QJsonObject entry{{u"iso2"_s, country.id}, {u"name"_s, country.name}, {u"dialCode"_s, country.dial}};
            // The two length fields are left out for a country without known lengths, so a client
            // has to treat them as optional.
            if (const auto lengths = Country::nationalNumberLengths(country.id)) {
                entry.insert(u"nsnMin"_s, lengths->first);
                entry.insert(u"nsnMax"_s, lengths->second);
            }
            countries.append(entry);
        }
        return localJson(200, countries);
    });
}

// The common end of phone, social and passkey sign-in. It stores the account, opens a new session
// and answers with a token for it, so signing in twice from one device leaves two sessions.
// passkeyId ties the session to the passkey that opened it, which lets a revoke end it later.
FakeBackend::Response LocalBackend::signIn(const Account& account, const QJsonObject& body, const QString& passkeyId)
{
    // Must be asked before the account is inserted below, otherwise it would never count as new
    // and the welcome note would not be added.
    if (!m_accounts.contains(account.id)) {
        // Unread, yet never shown on the desktop: the first poll only notes what is there.
        m_notifications[account.id].prepend(QJsonObject{
            {u"id"_s, u"welcome-"_s + account.id}, {u"title"_s, u"Welcome to Wyvra"_s},
            {u"body"_s, u"You are signed in to the local backend."_s}, {u"type"_s, u"welcome"_s},
            {u"isRead"_s, false}, {u"createdAt"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    }
    // Replaces the stored record, so a later sign-in with a new name or email updates what passkey
    // sign-in will find under this id.
    m_accounts.insert(account.id, account);
    DeviceSession session{QUuid::createUuid().toString(QUuid::WithoutBraces), account.id,
                          body.value(u"deviceName"_s).toString(u"Unknown device"_s),
                          body.value(u"platform"_s).toString(u"unknown"_s), body.value(u"appVersion"_s).toString(), localNow(),
                          passkeyId};
    m_sessions.append(session);
    const qint64 issuedAt = QDateTime::currentSecsSinceEpoch();
    // The token carries the account's details as well as the session id, which lets caller()
    // rebuild the account without a lookup. Empty details are left out and read back as empty
    // strings.
    QJsonObject claims{{u"iss"_s, QLatin1StringView(issuer)}, {u"sub"_s, account.id}, {u"sid"_s, session.id},
                       {u"provider"_s, account.provider}, {u"iat"_s, issuedAt}, {u"exp"_s, issuedAt + sessionSeconds}};
    if (!account.phone.isEmpty())
        claims.insert(u"phone"_s, account.phone);
    if (!account.email.isEmpty())
        claims.insert(u"email"_s, account.email);
    if (!account.displayName.isEmpty())
        claims.insert(u"name"_s, account.displayName);
    return sessionAnswer(FakeIdentityProvider::unsignedJwt(claims), account);
}

// Builds the one answer shared by signIn() and the auth/me route, so a client can read both in the
// same way. Empty details are omitted, not sent as empty strings.
FakeBackend::Response LocalBackend::sessionAnswer(const QString& token, const Account& account) const
{
    QJsonObject user{{u"id"_s, account.id}, {u"provider"_s, account.provider}, {u"active"_s, true}};
    if (!account.phone.isEmpty())
        user.insert(u"phone"_s, account.phone);
    if (!account.email.isEmpty())
        user.insert(u"email"_s, account.email);
    if (!account.displayName.isEmpty())
        user.insert(u"displayName"_s, account.displayName);
    return localJson(200, QJsonObject{{u"token"_s, token}, {u"expiresIn"_s, sessionSeconds}, {u"user"_s, user}});
}

// The gate of the signed-in routes: returns the account and its session id, or nothing, which
// handlers turn into a 401. The account comes from the token's claims and not from m_accounts, so
// it shows the details as they were at that sign-in.
std::optional<std::pair<LocalBackend::Account, QString>> LocalBackend::caller(const FakeBackend::Request& request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    const QJsonObject claims = localClaims(QString::fromLatin1(authorization.mid(7)));
    const QString sid = claims.value(u"sid"_s).toString();
    // The token needs the right issuer, a session id that has not been ended and an expiry still
    // ahead. A missing expiry reads as 0 and is refused, and the token already counts as expired
    // in the very second named by `exp`.
    if (claims.value(u"iss"_s).toString() != QLatin1StringView(issuer) || sid.isEmpty() || m_endedSessions.contains(sid)
        || claims.value(u"exp"_s).toDouble() <= QDateTime::currentSecsSinceEpoch())
        return std::nullopt;
    return std::pair{Account{claims.value(u"sub"_s).toString(), claims.value(u"phone"_s).toString(),
                             claims.value(u"email"_s).toString(), claims.value(u"name"_s).toString(),
                             claims.value(u"provider"_s).toString()},
                     sid};
}

// --- Passkeys (the relying party's side)

std::optional<FakeBackend::Response> LocalBackend::stepUpDemand(const QJsonObject& body)
{
    // No value means the caller may go on; otherwise the response is the 403 to send back. A known
    // token is only looked up, not used up, so one proof can cover several requests.
    if (!m_stepUpRequired || m_stepUpTokens.contains(body.value(u"stepUpToken"_s).toString()))
        return std::nullopt;
    QJsonObject demand{{u"message"_s, u"Confirm it's you first."_s}, {u"statusCode"_s, 403}, {u"code"_s, u"step_up_required"_s},
                       {u"methods"_s, QJsonArray{u"passkey"_s, u"otp"_s, u"google"_s, u"sign_in_again"_s}}};
    return localJson(403, demand);
}

void LocalBackend::servePasskeys()
{
    const QString base = u"/api/v1/auth/passkeys/"_s;
    // Writes one passkey as the client sees it. A body without deviceName is compared as "?", so a
    // passkey stored with an empty device name is not marked as added here by mistake. lastUsedAt
    // appears only after the first sign-in with the passkey.
    const auto row = [this](const StoredPasskey& passkey, const QJsonObject& body) {
        QJsonObject out{{u"id"_s, passkey.id}, {u"name"_s, passkey.name}, {u"platform"_s, passkey.platform},
                        {u"backedUp"_s, false}, {u"createdAt"_s, passkey.createdAt},
                        {u"addedHere"_s, passkey.addedFromDevice == body.value(u"deviceName"_s).toString(u"?"_s)}, {u"flagged"_s, false}};
        if (!passkey.lastUsedAt.isEmpty())
            out.insert(u"lastUsedAt"_s, passkey.lastUsedAt);
        return out;
    };
    // Registration sends this list as the credentials to exclude, so that an authenticator already
    // registered is not added twice; step-up sends it as the ones allowed.
    const auto credentialList = [this](const QString& userId) {
        QJsonArray list;
        for (const auto& credential : m_relyingParty.credentials(userId))
            list.append(QJsonObject{{u"id"_s, PasskeyWire::base64URLEncode(credential.id)}, {u"type"_s, u"public-key"_s}});
        return list;
    };
    // The passkey, code and provider proofs all end here, with a fresh random token that
    // stepUpDemand() will recognise.
    const auto proofAnswer = [this] {
        const QString token = u"step-up-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_stepUpTokens.insert(token);
        return localJson(200, QJsonObject{{u"stepUpToken"_s, token}});
    };

    m_backend.on("GET", base + u"capabilities"_s).handle([this](const FakeBackend::Request&) {
        return localJson(200, QJsonObject{{u"enabled"_s, true}, {u"platforms"_s, QJsonObject{{u"mac"_s, true}, {u"ios"_s, true}}},
                                          {u"rpId"_s, m_relyingParty.rpId()}, {u"maxPerUser"_s, 10}});
    });
    m_backend.on("GET", base + u"list"_s).handle([this, row](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // A GET has no body to name the device, so the name is taken from the caller's session and
        // passed to `row` in a small object made for the purpose.
        QString deviceName;
        for (const DeviceSession& session : std::as_const(m_sessions))
            if (session.id == signedIn->second)
                deviceName = session.deviceName;
        QJsonArray list;
        for (const StoredPasskey& passkey : std::as_const(m_passkeys))
            if (passkey.userId == signedIn->first.id)
                list.append(row(passkey, QJsonObject{{u"deviceName"_s, deviceName}}));
        return localJson(200, QJsonObject{{u"passkeys"_s, list}});
    });
    m_backend.on("POST", base + u"register/options"_s).handle([this, credentialList](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Asked before a challenge is made, so a client without the proof gets the 403 and must
        // come back with a stepUpToken.
        if (auto demand = stepUpDemand(request.json().object()))
            return *demand;
        const Account& account = signedIn->first;
        // The first of email, phone and account id that is not empty becomes the name shown for
        // the passkey.
        const QString name = !account.email.isEmpty() ? account.email : !account.phone.isEmpty() ? account.phone : account.id;
        return localJson(200, QJsonObject{
            {u"challenge"_s, m_relyingParty.newChallenge()},
            {u"rp"_s, QJsonObject{{u"id"_s, m_relyingParty.rpId()}, {u"name"_s, u"Wyvra"_s}}},
            {u"user"_s, QJsonObject{{u"id"_s, PasskeyWire::base64URLEncode(account.id.toUtf8())}, {u"name"_s, name},
                                    {u"displayName"_s, account.displayName}}},
            {u"excludeCredentials"_s, credentialList(account.id)},
            {u"timeout"_s, 60000}});
    });
    m_backend.on("POST", base + u"register/verify"_s).handle([this, row](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        QString error;
        // The credential is tied to the signed-in account; when the check fails, the reason in
        // `error` becomes part of the message.
        const auto credential = m_relyingParty.verifyRegistration(body.value(u"response"_s).toObject(), signedIn->first.id, &error);
        if (!credential)
            return localMessage(400, u"That passkey could not be verified (%1)."_s.arg(error), u"passkey_invalid"_s);
        // Each new passkey starts with the same name, which the rename route can change. The
        // platform is stored in lower case, and the empty field is lastUsedAt, as it has not been
        // used to sign in.
        const StoredPasskey passkey{PasskeyWire::base64URLEncode(credential->id), signedIn->first.id, u"Security key"_s,
                                    body.value(u"platform"_s).toString(u"unknown"_s).toLower(), localNow(), {},
                                    body.value(u"deviceName"_s).toString()};
        m_passkeys.append(passkey);
        return localJson(200, QJsonObject{{u"passkey"_s, row(passkey, body)}});
    });
    m_backend.on("POST", QRegularExpression(u"^/api/v1/auth/passkeys/([^/]+)/(rename|revoke)$"_s))
        .handle([this, row](const FakeBackend::Request& request) {
            const auto signedIn = caller(request);
            if (!signedIn)
                return localUnauthorised();
            const QJsonObject body = request.json().object();
            if (auto demand = stepUpDemand(body))
                return *demand;
            // The id is the part before the last: in "/api/v1/auth/passkeys/abc/rename" that is
            // "abc". Rename and revoke share this lookup and the step-up check above it.
            const QString id = QUrl::fromPercentEncoding(request.path.section(u'/', -2, -2).toUtf8());
            // The iterator is used until the erase at the end, so nothing in between may add to or
            // remove from m_passkeys.
            const auto passkey = std::find_if(m_passkeys.begin(), m_passkeys.end(),
                                              [&](const StoredPasskey& p) { return p.id == id && p.userId == signedIn->first.id; });
            if (passkey == m_passkeys.end())
                return localMessage(404, u"Passkey not found."_s, u"passkey_not_found"_s);
            if (request.path.endsWith(u"/rename"_s)) {
                const QString name = body.value(u"name"_s).toString().trimmed();
                // Measured after trimming, so a name of spaces only is refused and spaces around a
                // 64-character name do no harm.
                if (name.isEmpty() || name.size() > 64)
                    return localMessage(400, u"Give the passkey a name of up to 64 characters."_s);
                passkey->name = name;
                return localJson(200, QJsonObject{{u"passkey"_s, row(*passkey, body)}});
            }
            int signedOut = 0;
            for (const DeviceSession& session : std::as_const(m_sessions)) {
                // Ends the sessions this passkey opened but leaves the caller's own, so the device
                // that revokes stays signed in. The count covers only sessions that were still
                // open.
                if (session.passkeyId == id && session.id != signedIn->second && !m_endedSessions.contains(session.id)) {
                    m_endedSessions.insert(session.id);
                    ++signedOut;
                }
            }
            // The relying party keys its credentials by raw bytes, so the text id is decoded
            // first. Both records have to go: with only the row removed, the credential could
            // still be used to sign in.
            m_relyingParty.remove(QByteArray::fromBase64(id.toLatin1(), QByteArray::Base64UrlEncoding));
            m_passkeys.erase(passkey);
            return localJson(200, QJsonObject{{u"success"_s, true}, {u"signedOutDevices"_s, signedOut}});
        });

    m_backend.on("POST", base + u"login/options"_s).handle([this](const FakeBackend::Request&) {
        // No account is known yet, so no list of allowed credentials is sent; the assertion itself
        // will tell which account it is.
        return localJson(200, QJsonObject{{u"challenge"_s, m_relyingParty.newChallenge()}, {u"rpId"_s, m_relyingParty.rpId()},
                                          {u"timeout"_s, 60000}});
    });
    m_backend.on("POST", base + u"login/verify"_s).handle([this](const FakeBackend::Request& request) {
        const QJsonObject body = request.json().object();
        QString error;
        // Passing no user id lets the credential name its account. That account must also be in
        // m_accounts, since its details are needed for the new session.
        const auto credential = m_relyingParty.verifyAssertion(body.value(u"response"_s).toObject(), std::nullopt, &error);
        if (!credential || !m_accounts.contains(credential->userId))
            return localMessage(401, u"That passkey could not be verified."_s, u"passkey_invalid"_s);
        const QString id = PasskeyWire::base64URLEncode(credential->id);
        // Marks the use before signing in, so the list route shows the time from now on.
        for (StoredPasskey& passkey : m_passkeys)
            if (passkey.id == id)
                passkey.lastUsedAt = localNow();
        // The id goes along so that revoking this passkey can find the session.
        return signIn(m_accounts.value(credential->userId), body, id);
    });

    m_backend.on("POST", base + u"step-up/options"_s).handle([this, credentialList](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Unlike login, the account is known here, so the client is told which credentials will
        // do.
        return localJson(200, QJsonObject{{u"challenge"_s, m_relyingParty.newChallenge()}, {u"rpId"_s, m_relyingParty.rpId()},
                                          {u"allowCredentials"_s, credentialList(signedIn->first.id)}});
    });
    m_backend.on("POST", base + u"step-up/verify"_s).handle([this, proofAnswer](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        // The signed-in account's id is passed in, so the proof is checked against that account
        // and not just any registered passkey.
        if (!m_relyingParty.verifyAssertion(body.value(u"response"_s).toObject(), signedIn->first.id))
            return localMessage(401, u"That passkey could not be verified."_s, u"passkey_invalid"_s);
        return proofAnswer();
    });
    m_backend.on("POST", base + u"step-up/otp/request"_s).handle([this](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        // Nothing is sent; the verify route below expects the same fixed phoneCode as phone
        // sign-in.
        return localJson(200, QJsonObject{{u"success"_s, true}});
    });
    m_backend.on("POST", base + u"step-up/otp/verify"_s).handle([this, proofAnswer](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        if (request.json().object().value(u"code"_s).toString() != QLatin1StringView(phoneCode))
            return localMessage(400, u"That code is not right. Check it and try again."_s);
        return proofAnswer();
    });
    m_backend.on("POST", base + u"step-up/provider"_s).handle([this, proofAnswer](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        // Google is the only provider taken here, matching the methods stepUpDemand() names. The
        // identity token must also carry a `sub`.
        if (body.value(u"provider"_s).toString() != u"google"_s || localClaims(body.value(u"identityToken"_s).toString()).value(u"sub"_s).toString().isEmpty())
            return localMessage(401, u"That sign-in could not be confirmed."_s);
        return proofAnswer();
    });
}

// --- Chat sessions (keys in snake case, as the backend writes them)

void LocalBackend::serveChats()
{
    // One row of the chat list. is_shared is always false because shared chats get their rows from
    // SharedChatHost, and last_message is absent while the chat is empty.
    const auto summary = [](const ChatSession& chat) {
        QJsonObject row{{u"id"_s, chat.id}, {u"title"_s, chat.title}, {u"message_count"_s, qint64(chat.messages.size())},
                        {u"is_shared"_s, false}, {u"created_at"_s, chat.createdAt}, {u"updated_at"_s, chat.updatedAt}};
        if (!chat.messages.isEmpty())
            row.insert(u"last_message"_s, chat.messages.last().value(u"content"_s).toString());
        return row;
    };
    m_backend.on("GET", "/api/v1/ai/sessions").handle([this, summary](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // The account's own chats and the shared ones it belongs to, newest first.
        QList<QJsonObject> rows;
        // A shared chat is skipped here because its summary is added below; without this its owner
        // would see it twice. Going backwards puts the most recently created first, an order the
        // stable sort keeps for equal times.
        for (auto it = m_chats.crbegin(); it != m_chats.crend(); ++it)
            if (it->userId == signedIn->first.id && !(m_sharedChats && m_sharedChats->isShared(it->id)))
                rows.append(summary(*it));
        if (m_sharedChats)
            rows.append(m_sharedChats->summaries(signedIn->first.id));
        // The times are compared as text, which gives the order in time as long as they are all
        // written in one format of fixed width.
        std::stable_sort(rows.begin(), rows.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value(u"updated_at"_s).toString() > b.value(u"updated_at"_s).toString();
        });
        QJsonArray list;
        for (const QJsonObject& row : std::as_const(rows))
            list.append(row);
        return localJson(200, list);
    });
    m_backend.on("POST", "/api/v1/ai/sessions").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Ids come from a counter that only goes up here, so a deleted chat's id is not handed out
        // again by this route. The title stays empty until the first user message is stored.
        m_chats.append(ChatSession{m_nextChatId++, signedIn->first.id, {}, localNow(), localNow(), {}});
        return localJson(201, QJsonObject{{u"id"_s, m_chats.last().id}});
    });
    m_backend.on("DELETE", "/api/v1/ai/sessions").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Other accounts keep their chats, as one list holds the chats of all accounts.
        m_chats.removeIf([&](const ChatSession& chat) { return chat.userId == signedIn->first.id; });
        return localJson(200, QJsonObject{{u"success"_s, true}});
    });

    // Nothing is stored about the user here: the assistant then searches the user's own notes.
    m_backend.on("POST", "/api/v1/ai/context/retrieve").handle([this](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        // The block is present but empty, so the client sees a successful answer with no context
        // in it.
        return localJson(200, QJsonObject{{u"block"_s, QString()}});
    });

    // Matches the route and is then used again inside the handler to take the path apart:
    // "/api/v1/ai/sessions/12/messages" gives chat 12 and the messages branch. Being static, it
    // needs no capture.
    static const QRegularExpression one(u"^/api/v1/ai/sessions/(\\d+)(/messages)?$"_s);
    // Takes every method and sorts them out inside, so the sign-in check and the chat lookup are
    // written once. A pair not handled below ends in the 405.
    m_backend.on("*", one).handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const auto match = one.match(request.path);
        const qint64 id = match.captured(1).toLongLong();
        const bool messages = !match.captured(2).isEmpty();
        // A chat of another account is treated as missing, so the caller can't tell the two cases
        // apart.
        const auto chat = std::find_if(m_chats.begin(), m_chats.end(), [&](const ChatSession& c) {
            return c.id == id && c.userId == signedIn->first.id;
        });
        if (chat == m_chats.end())
            return localMessage(404, u"Chat session not found"_s);
        if (!messages && request.method == "DELETE") {
            m_chats.erase(chat);
            return localJson(200, QJsonObject{{u"success"_s, true}});
        }
        if (messages && request.method == "GET") {
            QJsonArray list;
            for (const QJsonObject& stored : std::as_const(chat->messages))
                list.append(stored);
            return localJson(200, list);
        }
        if (messages && request.method == "POST") {
            for (const QJsonValue& value : request.json().object().value(u"messages"_s).toArray()) {
                QJsonObject stored = value.toObject();
                // Numbers the messages 1, 2, 3 in order, replacing any id that was sent. This
                // stays unique because the cut below removes only from the end: after cutting 3 to
                // 5 the next message is 3 again.
                stored.insert(u"id"_s, qint64(chat->messages.size() + 1));
                stored.insert(u"created_at"_s, localNow());
                // The first user message with text gives the title, on one line and at most 40
                // characters long; later ones leave it alone.
                if (chat->title.isEmpty() && stored.value(u"role"_s).toString() == u"user"_s)
                    chat->title = stored.value(u"content"_s).toString().simplified().left(40);
                chat->messages.append(stored);
            }
            chat->updatedAt = localNow();
            return localJson(201, QJsonObject{{u"success"_s, true}});
        }
        return localMessage(405, u"Method not allowed"_s);
    });
    // An edit or a regeneration cuts the chat: the message named by its id or client id goes
    // with every later one.
    static const QRegularExpression cut(u"^/api/v1/ai/sessions/(\\d+)/messages/([^/]+)$"_s);
    // This path has one part more than `one` allows, so the two routes never match the same
    // request.
    m_backend.on("DELETE", cut).handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const auto match = cut.match(request.path);
        const qint64 id = match.captured(1).toLongLong();
        const QString name = QUrl::fromPercentEncoding(match.captured(2).toUtf8());
        const auto chat = std::find_if(m_chats.begin(), m_chats.end(), [&](const ChatSession& c) {
            return c.id == id && c.userId == signedIn->first.id;
        });
        if (chat == m_chats.end())
            return localMessage(404, u"Chat session not found"_s);
        // The stored number is compared as text, so "7" finds the message with id 7; otherwise the
        // name must equal the clientId the client sent with the message.
        const auto named = std::find_if(chat->messages.begin(), chat->messages.end(), [&](const QJsonObject& m) {
            return QString::number(m.value(u"id"_s).toInteger()) == name || m.value(u"clientId"_s).toString() == name;
        });
        if (named == chat->messages.end())
            return localMessage(404, u"Message not found"_s);
        // Of five messages, naming the third leaves the first two. The chat itself stays, even
        // when the first message is named and it becomes empty.
        chat->messages.erase(named, chat->messages.end());
        chat->updatedAt = localNow();
        return localJson(200, QJsonObject{{u"success"_s, true}});
    });
}

// --- Streamed answers: the backend's proxy and the providers

void LocalBackend::serveAnswers()
{
    namespace proxy = FakeProvider::proxy;
    namespace openAI = FakeProvider::openAI;
    namespace gemini = FakeProvider::gemini;
    namespace anthropic = FakeProvider::anthropic;

    // The usage the proxy counted: the whole period by provider and model (the settings' rows),
    // and the usage page's report over the period's days (Asia/Kolkata).
    m_backend.on("GET", "/api/v1/usage/me").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // In these pairs `first` counts requests and `second` tokens. The maps create a missing
        // entry with zeros and return their keys sorted, so the rows come out in a steady order.
        QMap<QString, std::pair<qint64, qint64>> providers;
        QMap<std::pair<QString, QString>, std::pair<qint64, qint64>> models;
        for (const UsageCount& count : std::as_const(m_usage)) {
            if (count.userId != signedIn->first.id)
                continue;
            providers[count.provider].first += count.requests;
            providers[count.provider].second += count.tokens;
            models[{count.provider, count.model}].first += count.requests;
            models[{count.provider, count.model}].second += count.tokens;
        }
        QJsonArray usage;
        for (auto it = providers.cbegin(); it != providers.cend(); ++it)
            usage.append(QJsonObject{{u"provider"_s, it.key()}, {u"requestsCount"_s, it->first}, {u"tokensCount"_s, it->second}});
        QJsonArray modelRows;
        for (auto it = models.cbegin(); it != models.cend(); ++it)
            modelRows.append(QJsonObject{{u"provider"_s, it.key().first}, {u"model"_s, it.key().second},
                                         {u"requestsCount"_s, it->first}, {u"tokensCount"_s, it->second}});
        return localJson(200, QJsonObject{{u"usage"_s, usage}, {u"models"_s, modelRows}});
    });
    m_backend.on("GET", "/api/v1/usage/me/range").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QString range = request.queryItem(u"range"_s);
        // Any other value, a missing one included, means today only.
        const int days = range == u"month"_s ? 30 : range == u"week"_s ? 7 : 1;
        // The day changes at midnight in Kolkata, five and a half hours ahead of UTC: at 18:30 UTC
        // the next day has begun. The stored days must follow the same clock for the comparison
        // below to hold.
        const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(QByteArrayLiteral("Asia/Kolkata"))).date();
        const auto bucket = [](const QDate& day) { return day.toString(u"yyyy-MM-dd"_s); };
        // Today is one of the days, hence the 1: for a week ending on 2024-03-10, addDays(-6)
        // gives 2024-03-04, which makes seven days.
        const QString from = bucket(today.addDays(1 - days));
        QMap<QString, std::pair<qint64, qint64>> providers;
        QMap<std::pair<QString, QString>, std::pair<qint64, qint64>> models;
        QMap<QString, std::pair<qint64, qint64>> daily;
        qint64 requests = 0;
        qint64 tokens = 0;
        for (const UsageCount& count : std::as_const(m_usage)) {
            // Dates written as yyyy-MM-dd sort as text in the order of time, so no parsing is
            // needed.
            if (count.userId != signedIn->first.id || count.day < from)
                continue;
            // Adds the count to its provider, model and day sums in one go. The three pointers
            // lead into three separate maps, so creating an entry in one does not move another.
            for (auto* sums : {&providers[count.provider], &models[{count.provider, count.model}], &daily[count.day]}) {
                sums->first += count.requests;
                sums->second += count.tokens;
            }
            requests += count.requests;
            tokens += count.tokens;
        }
        QJsonArray providerRows;
        for (auto it = providers.cbegin(); it != providers.cend(); ++it)
            providerRows.append(QJsonObject{{u"provider"_s, it.key()}, {u"requestsCount"_s, it->first}, {u"tokensCount"_s, it->second}});
        QJsonArray modelRows;
        for (auto it = models.cbegin(); it != models.cend(); ++it)
            modelRows.append(QJsonObject{{u"provider"_s, it.key().first}, {u"model"_s, it.key().second},
                                         {u"requestsCount"_s, it->first}, {u"tokensCount"_s, it->second}});
        QJsonArray dayRows;
        // Only days with some usage have a row; the client has to fill in the gaps itself.
        for (auto it = daily.cbegin(); it != daily.cend(); ++it)
            dayRows.append(QJsonObject{{u"dayBucket"_s, it.key()}, {u"requestsCount"_s, it->first}, {u"tokensCount"_s, it->second},
                                       {u"imageRequests"_s, 0}});
        // Only text requests are counted here, so the image figures are 0 and the text figures
        // equal the totals.
        const QJsonObject totals{{u"requests"_s, requests}, {u"tokens"_s, tokens}, {u"imageRequests"_s, 0}, {u"imageTokens"_s, 0},
                                 {u"textRequests"_s, requests}, {u"textTokens"_s, tokens}};
        return localJson(200, QJsonObject{{u"range"_s, QJsonObject{{u"from"_s, from}, {u"to"_s, bucket(today)}, {u"days"_s, days}}},
                                          {u"providers"_s, providerRows}, {u"models"_s, modelRows}, {u"daily"_s, dayRows},
                                          {u"totals"_s, totals}});
    });

    m_backend.on("POST", "/api/v1/ai/proxy/stream").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        const QStringList pieces = cannedAnswer(body.value(u"prompt"_s).toString());
        // Counted before the events are built, with the joined answer, so a streamed request and a
        // complete one with the same prompt are counted alike.
        countUsage(signedIn->first.id, body, pieces.join(QString()));
        QList<QByteArray> events;
        for (const QString& piece : pieces)
            events << proxy::text(piece);
        // The finish reason comes after the last text, and the end mark closes the stream.
        events << proxy::finish("stop") << proxy::done();
        return localStream(events);
    });
    // One answer at once, for the writing check and the other short requests.
    m_backend.on("POST", "/api/v1/ai/proxy/complete").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        const QString answer = cannedAnswer(body.value(u"prompt"_s).toString()).join(QString());
        countUsage(signedIn->first.id, body, answer);
        return localJson(200, QJsonObject{{u"result"_s, answer}, {u"finishReason"_s, u"stop"_s}});
    });
    // Pages are not fetched from here: the answer says whose page it stands for.
    m_backend.on("POST", "/api/v1/ai/read-url").handle([this](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        const QString link = request.json().object().value(u"url"_s).toString();
        const QUrl url(link, QUrl::StrictMode);
        // Strict parsing refuses malformed addresses instead of mending them. Only http and https
        // with a host are taken, since the host becomes the title.
        if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s) || url.host().isEmpty())
            return localMessage(400, u"That address can't be read."_s);
        return localJson(200, QJsonObject{{u"title"_s, url.host()}, {u"url"_s, link},
                                          {u"context"_s, u"The local backend does not read web pages; this stands for the text of %1."_s.arg(link)},
                                          {u"sources"_s, QJsonArray{link}}, {u"truncated"_s, false}});
    });

    // One handler for the providers that speak OpenAI's format. Without `stream` set to true the
    // pieces are joined into a single chat.completion object; otherwise each piece is a delta,
    // followed by the finish reason and the end mark.
    const auto openAICompatible = [](const FakeBackend::Request& request) {
        const QJsonObject body = request.json().object();
        const QStringList pieces = cannedAnswer(localLastUserText(body.value(u"messages"_s).toArray()));
        if (!body.value(u"stream"_s).toBool()) {
            const QJsonObject choice{{u"index"_s, 0}, {u"finish_reason"_s, u"stop"_s},
                                     {u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, pieces.join(QString())}}}};
            return localJson(200, QJsonObject{{u"object"_s, u"chat.completion"_s}, {u"choices"_s, QJsonArray{choice}}});
        }
        QList<QByteArray> events;
        for (const QString& piece : pieces)
            events << openAI::delta(piece);
        events << openAI::finish("stop") << openAI::done();
        return localStream(events);
    };
    m_backend.on("POST", "/v1/chat/completions").handle(openAICompatible);
    // The same format under the path prefix that Groq uses.
    m_backend.on("POST", "/openai/v1/chat/completions").handle(openAICompatible);

    // Gemini chooses streaming by the method name in the path and not by a field in the body, so
    // it has two routes. The pattern takes any model name.
    m_backend.on("POST", QRegularExpression(u"^/v1beta/models/[^/]+:streamGenerateContent$"_s))
        .handle([](const FakeBackend::Request& request) {
            QList<QByteArray> events;
            for (const QString& piece : cannedAnswer(localGeminiUserText(request.json().object())))
                events << gemini::text(piece);
            // A last event with empty text carries the finish reason, so no piece of the answer
            // has to know that it is the last.
            events << gemini::text({}, QByteArray("STOP"));
            return localStream(events);
        });
    m_backend.on("POST", QRegularExpression(u"^/v1beta/models/[^/]+:generateContent$"_s))
        .handle([](const FakeBackend::Request& request) {
            const QString text = cannedAnswer(localGeminiUserText(request.json().object())).join(QString());
            const QJsonObject candidate{{u"finishReason"_s, u"STOP"_s},
                                        {u"content"_s, QJsonObject{{u"role"_s, u"model"_s},
                                                                   {u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, text}}}}}}};
            return localJson(200, QJsonObject{{u"candidates"_s, QJsonArray{candidate}}});
        });

    // Anthropic's format follows the `stream` field like OpenAI's but wraps the text in a list of
    // content parts. Its stream opens with a start event before the first delta and closes with
    // the stop reason.
    m_backend.on("POST", "/v1/messages").handle([](const FakeBackend::Request& request) {
        const QJsonObject body = request.json().object();
        const QStringList pieces = cannedAnswer(localLastUserText(body.value(u"messages"_s).toArray()));
        if (!body.value(u"stream"_s).toBool()) {
            return localJson(200, QJsonObject{{u"type"_s, u"message"_s}, {u"role"_s, u"assistant"_s},
                                         {u"stop_reason"_s, u"end_turn"_s},
                                         {u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s},
                                                                               {u"text"_s, pieces.join(QString())}}}}});
        }
        QList<QByteArray> events{anthropic::start()};
        for (const QString& piece : pieces)
            events << anthropic::delta(piece);
        events << anthropic::stop("end_turn");
        return localStream(events);
    });
}

// --- The model hub: every catalogue model is the same tiny model, the speech model a tiny one

void LocalBackend::serveModels()
{
    // Without a usable temporary folder the hub is left with no models, the speech model included,
    // while the other routes still work.
    if (!m_modelFolder.isValid())
        return;
    writeTinyModel(m_modelFolder.path().toStdString(), {.modelType = "llama"});
    for (const ModelChoice choice : ModelCatalogue::allChoices)
        m_hub.addFolder(ModelCatalogue::repository(choice), m_modelFolder.path());
    // The speech model's download finds the tests' tiny speech model under the real one's name.
    if (m_speechModelFolder.isValid()) {
        // The files must be written before the folder is added below under the repository name
        // that the program's download asks for.
        writeTinySpeechModel(m_speechModelFolder.path().toStdString(), {.oneFile = true, .layout = SpeechModelLayout::Transformers});
        m_hub.addFolder(QLatin1StringView(SpeechModelDownload::repository), m_speechModelFolder.path());
    }
}

void LocalBackend::serveWordLists()
{
    // The keyboard's word lists of a few languages, signed with the test key of WordListHost.
    m_wordLists = std::make_unique<WordListHost>(m_backend);
    // Each pair is a language code and the word stem its list is made from.
    const std::pair<const char*, const char*> lists[] = {{"sv", "ord"}, {"nl", "woord"}, {"ru", "slovo"}};
    for (const auto& [code, stem] : lists)
        m_wordLists->publish(QString::fromLatin1(code),
                             WordListHost::listText(QString::fromLatin1(code), 250, QString::fromLatin1(stem)));
}

void LocalBackend::serveFeedback()
{
    // Feedback is taken and never read back.
    m_backend.on("POST", "/api/v1/contact").handle([](const FakeBackend::Request& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        FakeBackend::Response response;
        // A missing field, one that is not a string and an empty one all count as incomplete and
        // lead to the 400.
        const bool complete = !body.value(u"name"_s).toString().isEmpty() && !body.value(u"email"_s).toString().isEmpty()
            && !body.value(u"message"_s).toString().isEmpty();
        response.status = complete ? 201 : 400;
        response.body = complete ? R"({"ok":true})" : R"({"message":"name, email and message are required"})";
        return response;
    });
}

QByteArray LocalBackend::updatePackage()
{
    // Stands for the program folder's archive: the application only downloads and checks it.
    QByteArray package;
    package.reserve(256 * 1024);
    // A fixed start value makes the package the same on every call and every run. The unsigned
    // arithmetic wraps at 32 bits by design, and the top byte is used because the low bits of such
    // a generator repeat quickly.
    quint32 state = 0x5EED;
    while (package.size() < 256 * 1024) {
        state = state * 1664525u + 1013904223u;
        package.append(char(state >> 24));
    }
    return package;
}

void LocalBackend::serveUpdates()
{
    const QString packagePath = u"/download/linux/Wyvra-%1.tar.xz"_s.arg(QString::fromLatin1(updateVersion));
    // Made once, then used both for the manifest and for the download, so the manifest describes
    // exactly the bytes that are served.
    const QByteArray package = updatePackage();
    const QJsonObject manifest =
        TestUpdateKey::manifest(package, QString::fromLatin1(updateVersion), QString::fromLatin1(updateBuild),
                                m_backend.url(packagePath));
    // The manifest is fixed at registration and holds the full address of the package, so the
    // backend's address must be settled before this runs.
    m_backend.on("GET", "/download/linux/latest").reply(200, QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    m_backend.on("GET", packagePath).handle([package](const FakeBackend::Request&) {
        FakeBackend::Response response;
        response.headers = {{"Content-Type", "application/x-xz"}};
        response.body = package;
        return response;
    });
}

// --- The profile: details and information kept per account, changes merged in as sent

// The legacy quick notes.
void LocalBackend::serveQuickNotes()
{
    m_backend.on("GET", "/api/v1/notes").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray notes;
        // value() returns an empty list for an account without notes and does not create an entry
        // for it.
        for (const QJsonObject& note : m_quickNotes.value(signedIn->first.id))
            notes.append(note);
        return localJson(200, QJsonObject{{u"notes"_s, notes}});
    });
    m_backend.on("DELETE", QRegularExpression(u"^/api/v1/notes/by-uuid/[^/]+$"_s)).handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QString id = request.path.section(u'/', -1);
        // Ids are compared without regard to case, since a UUID may be written either way.
        // Deleting a note that isn't there succeeds as well, so a client may repeat the request.
        m_quickNotes[signedIn->first.id].removeIf([&](const QJsonObject& note) {
            return note.value(u"clientUuid"_s).toString().compare(id, Qt::CaseInsensitive) == 0;
        });
        return localJson(200, QJsonObject{{u"ok"_s, true}});
    });
}

void LocalBackend::serveProfile()
{
    m_backend.on("GET", "/api/v1/user/profile-details").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const Account& account = signedIn->first;
        // The account's own details go in first and the stored ones are laid over them, so an
        // email saved in the profile wins over the one from sign-in.
        QJsonObject details{{u"authProvider"_s, account.provider}, {u"shareInformation"_s, false}};
        if (!account.email.isEmpty())
            details[u"email"_s] = account.email;
        if (!account.phone.isEmpty())
            details[u"phone"_s] = account.phone;
        for (auto it = m_profileDetails[account.id].constBegin(); it != m_profileDetails[account.id].constEnd(); ++it)
            details[it.key()] = it.value();
        return localJson(200, details);
    });
    m_backend.on("PUT", "/api/v1/user/profile-details").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonObject& stored = m_profileDetails[signedIn->first.id];
        const QJsonObject changes = request.json().object();
        // Merges key by key: sending a=1 to a stored a=0, b=2 leaves a=1, b=2. A null that is sent
        // is stored as null and does not remove the key.
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
            stored[it.key()] = it.value();
        return localJson(200, QJsonObject{{u"ok"_s, true}});
    });
    m_backend.on("GET", "/api/v1/user/information").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        // An account that has saved nothing gets an empty object, not an error.
        return signedIn ? localJson(200, m_information.value(signedIn->first.id)) : localUnauthorised();
    });
    m_backend.on("POST", "/api/v1/user/information").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Replaces the whole object, unlike the details above: a key left out of the request is
        // gone afterwards.
        m_information[signedIn->first.id] = request.json().object();
        return localJson(200, QJsonObject{{u"ok"_s, true}});
    });
    // No values are gathered about anyone here; a hidden mark is kept all the same.
    m_backend.on("GET", "/api/v1/user/profile-values").handle([this](const FakeBackend::Request& request) {
        return caller(request) ? localJson(200, QJsonObject{{u"values"_s, QJsonArray{}}}) : localUnauthorised();
    });
    m_backend.on("PUT", "/api/v1/user/profile-values/hidden").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        const QString key = body.value(u"key"_s).toString();
        // `hidden` must be a real boolean, so a request that forgets it is refused and not read as
        // "show again".
        if (key.isEmpty() || !body.value(u"hidden"_s).isBool())
            return localMessage(400, u"Name the value and whether it is hidden."_s);
        QStringList& hidden = m_hiddenValues[signedIn->first.id];
        // Removing first means that hiding a value twice leaves one entry, and that showing it
        // again needs no further step.
        hidden.removeAll(key);
        if (body.value(u"hidden"_s).toBool())
            hidden.append(key);
        return localOk();
    });
    // Setting and removing the picture are both just acknowledged; nothing is stored.
    for (const char* method : {"PUT", "DELETE"}) {
        m_backend.on(method, "/api/v1/user/avatar").handle([this](const FakeBackend::Request& request) {
            return caller(request) ? localJson(200, QJsonObject{{u"ok"_s, true}}) : localUnauthorised();
        });
    }
}

} // namespace wyvra::testing
