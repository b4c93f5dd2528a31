// Session check with the backend, sign-out, and the work around a sign-in.

#include "Wyvra/auth/AuthRequests.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/DeviceSessionsService.h"
#include "Wyvra/auth/GoogleSignInClient.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/conversation/AIMemoryStore.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/core/SessionRevocation.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/sharing/ShareInbox.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/PushService.h"
#include "Wyvra/voice/VocabularyHints.h"
#include "platform/defaults/Defaults.h"
#include "platform/network/UrlError.h"
#include "platform/time/Clock.h"
#include "platform/time/Coroutines.h"

#include <QPointer>
#include <QUrlQuery>

#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Given in seconds. It is a variable, not a constant, because setRejectionRepeatDelayForTesting
// overwrites it.
double rejectionRepeatDelay = 1.5;

// The two statuses that speak against the session itself. Others, such as 404 or 500, leave the
// user signed in.
bool isRejection(int status)
{
    return status == 401 || status == 403;
}

// Still the session that a request was sent with: an answer to an older token must not touch a
// newer session.
bool stillHolds(const AuthService& service, const QString& token)
{
    // A keychain without a token compares unequal to the token, so a signed-out device also gives
    // false.
    return service.isAuthenticated() && KeychainService::authToken() == token;
}

// Runs after the sign-out has returned: it only talks to the backend, with the old token.
QCoro::Task<void> forgetSessionOnBackend(QString token, bool sendLogout)
{
    // The push registration is dropped first, while the token it is called with has not yet been
    // logged out.
    co_await PushService::shared().unregister(token);
    if (sendLogout)
        co_await AuthService::sendLogout(token);
}

} // namespace

void AuthService::setRejectionRepeatDelayForTesting(double seconds)
{
    rejectionRepeatDelay = seconds;
}

// Asks the backend about one token and returns whatever status came back, 401 and 500 included. An
// empty result means there was no answer at all: the address was invalid or the request threw.
// Callers rely on that difference, because a missing answer must not sign anybody out.
QCoro::Task<std::optional<AuthService::MeAnswer>> AuthService::fetchMe(QString token)
{
    QUrl address = AuthRequests::url(u"me"_s);
    if (!address.isValid())
        co_return std::nullopt;
    QUrlQuery query;
    // The current time in milliseconds changes the address from call to call, so a cache on the
    // way cannot replay an old answer. The header and the cache policy below serve the same end.
    query.addQueryItem(u"_t"_s, QString::number(platform::Clock::now().toMSecsSinceEpoch()));
    query.addQueryItem(u"upgradeSession"_s, u"1"_s);
    for (const auto& [name, value] : DeviceSessionsService::deviceQueryItems())
        query.addQueryItem(name, value);
    address.setQuery(query);

    auto request = AuthRequests::authorised(std::move(address), "GET", token, std::chrono::seconds(10));
    request.setHeader("Cache-Control", "no-cache");
    request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCacheData;

    std::optional<platform::UrlDataResult> result;
    try {
        result = co_await BackendClient::send(std::move(request));
    } catch (...) {
        co_return std::nullopt;
    }
    co_return MeAnswer{result->response.statusCode, std::move(result->body)};
}

// Checks the stored token and either stores what the backend returns, signs out or changes
// nothing. A recorded revocation is settled first, then a rejection must survive a second request.
// Without a stored token, without an answer, or with another error status such as 500, the session
// stays as it is.
QCoro::Task<void> AuthService::refreshSession()
{
    // The service can be destroyed during a co_await, so self is tested after each one before a
    // member is touched.
    QPointer<AuthService> self(this);
    const std::optional<QString> stored = AuthRequests::sessionToken();
    if (!stored)
        co_return;
    const QString token = *stored;

    // Go on only if confirmRevocation cleared the record. If it signed out, stillHolds fails. If
    // the backend gave no clear answer, or another confirmation is still running, the record is
    // still there and a later call tries again.
    if (SessionRevocation::isRecordedFor(token)) {
        co_await confirmRevocation(token);
        if (!self || !stillHolds(*this, token) || SessionRevocation::isRecordedFor(token))
            co_return;
    }

    std::optional<MeAnswer> answer = co_await fetchMe(token);
    if (!self || !answer)
        co_return;

    // One 401 or 403 is not enough to end a session: the same request is sent again after a
    // jittered pause. If the repeat gets an answer, that one counts; if it gets none, the first
    // rejection stands.
    if (isRejection(answer->status)) {
        co_await QCoro::sleepFor(std::chrono::nanoseconds(BackendClient::jitteredDelay(rejectionRepeatDelay)));
        if (!self)
            co_return;
        if (std::optional<MeAnswer> second = co_await fetchMe(token); second)
            answer = std::move(second);
        if (!self)
            co_return;
    }

    // The token is compared again because a new sign-in may have replaced it during the requests
    // or the pause.
    if (isRejection(answer->status)) {
        if (stillHolds(*this, token))
            signOut(rejectionReason(answer->status, answer->body));
        co_return;
    }
    if (answer->status >= 400 || !stillHolds(*this, token))
        co_return;

    const auto session = json::decode<AuthResponse>(answer->body);
    if (!session)
        co_return;
    storeSession(session->token, session->user);
    // A different token means the backend renewed the session, so the push service is told to
    // refresh as well.
    if (session->token != token)
        PushService::shared().refreshToken();
}

// Asks the backend whether a locally recorded revocation is real. It ends in a sign-out, in a
// cleared record, or, with no answer or another error status, in an unchanged record that can be
// checked later.
QCoro::Task<void> AuthService::confirmRevocation(QString token)
{
    if (m_isConfirmingRevocation)
        co_return;
    // Set before the first co_await, so that a second call arriving during the request returns at
    // once. The early return for a destroyed service leaves it set, since the member is gone by
    // then.
    m_isConfirmingRevocation = true;
    QPointer<AuthService> self(this);

    const std::optional<MeAnswer> answer = co_await fetchMe(token);
    if (!self)
        co_return;
    if (answer && stillHolds(*this, token)) {
        if (SessionRevocation::isRevoked(answer->status, answer->body))
            signOut(SignOutReason::revoked);
        else if (answer->status < 400)
            SessionRevocation::clearRecord(); // the backend still takes the token
    }
    m_isConfirmingRevocation = false;
}

void AuthService::handleRevocationRecorded()
{
    if (!m_isAuthenticated)
        return;
    const std::optional<QString> token = KeychainService::authToken();
    // The task is not awaited. A QCoro task starts running when it is called, and the token is
    // copied into its frame.
    if (token && SessionRevocation::isRecordedFor(*token))
        confirmRevocation(*token);
}

// Picks the reason in order of certainty: a revocation, then the body's code, then the bare status
// and message. A 403 without a code gives user, while a 401 with an unfamiliar code gives expired,
// even if its message says "account not found".
AuthService::SignOutReason AuthService::rejectionReason(int status, const QByteArray& body)
{
    // The last argument turns parse exceptions off, so a body that is not JSON does not throw
    // here.
    const auto root = json::Value::parse(body.cbegin(), body.cend(), nullptr, false);
    const std::optional<QString> code = json::textMember(root, "code");
    const std::optional<QString> message = json::textMember(root, "message");

    if (SessionRevocation::isRevoked(status, body))
        return SignOutReason::revoked;
    if (code == u"account_deactivated"_s || code == u"account_not_found"_s)
        return SignOutReason::user;
    if (code)
        return SignOutReason::expired;
    if (status == 403)
        return SignOutReason::user;
    if (status == 401 && message && message->contains(u"account not found"_s, Qt::CaseInsensitive))
        return SignOutReason::user;
    return SignOutReason::expired;
}

// Ends the session on this device without waiting for the backend. The order matters: the user id,
// token and scope are read before the steps that erase them. userId is used only when no user is
// loaded.
void AuthService::signOut(SignOutReason reason, std::optional<QString> userId)
{
    const QString uid = m_user ? m_user->id : userId.value_or(QString());

    FacebookLoginClient::shared().logOut();
    GoogleSignInClient::shared().signOut();
    PasskeyService::shared().reset();

    const QString token = WyvraDataService::authToken().value_or(QString());
    // Not awaited, so the local cleanup goes on while the requests run. A revoked session sends no
    // logout, because the backend has already ended it.
    forgetSessionOnBackend(token, reason != SignOutReason::revoked);

    SessionRevocation::clearRecord();
    // Every copy of the token: the shared item, the suite's legacy copy, the cache, the own item.
    KeychainService::clearAuthToken();
    const auto standard = platform::Defaults::standard();
    standard->remove(QString::fromLatin1(userKey));
    standard->remove(QString::fromLatin1(tokenExpKey));
    ChatSessionsService::shared().clearCache();
    VocabularyHints::clearCache();

    // Read while the user id is still set; removeUserDictionary needs it after setCurrentUserId
    // has cleared that id.
    const QString scope = WyvraDataService::userScope();
    // True for expired and revoked sessions, the same two cases in which the user dictionary is
    // kept below.
    WyvraDataService::wipeUserData(reason != SignOutReason::user);
    ImageStudioStore::shared().removeLocalData();
    ImageStudioStore::shared().reset();
    if (const auto inbox = ShareInbox::folderURL())
        ShareInbox::removeItem(*inbox);
    // The library stays for the same user's next sign-in: only the user's own sign-out
    // (SignOutFlow) deletes it, once the server holds it or the user let it go.
    DocumentDatabase::shared().clearPublishedSummaries();
    AIMemoryStore::shared().forgetScopes(uid);
    LocalAIUsageTracker::shared().reset();
    standard->remove(QString::fromLatin1(onboardingStepKey));
    WyvraDataService::setCurrentUserId(std::nullopt);
    if (reason == SignOutReason::user)
        WyvraDataService::removeUserDictionary(scope);
    // Must follow setCurrentUserId, otherwise the database would be reopened while the old user's
    // id is still in place.
    DocumentDatabase::shared().reopenForCurrentScope();

    setSignedIn(std::nullopt, false);
    // The user reason also covers deactivated and missing accounts, see rejectionReason; these end
    // without a message.
    switch (reason) {
    case SignOutReason::user:
        setErrorMessage(std::nullopt);
        break;
    case SignOutReason::revoked:
        setErrorMessage(tr("You were signed out from another device."));
        break;
    case SignOutReason::expired:
        setErrorMessage(tr("Your session expired. Please sign in again."));
        break;
    }

    QVariantMap metadata{{u"userId"_s, uid}};
    if (reason == SignOutReason::revoked)
        metadata.insert(u"reason"_s, u"session_revoked"_s);
    else if (reason == SignOutReason::expired)
        metadata.insert(u"reason"_s, u"session_expired"_s);
    ActivityTracker::shared().track(u"auth_signout"_s, std::nullopt, metadata);
    ActivityTracker::shared().flush();
}

// Swallows every failure of the request, since signOut does not wait for the result. An empty
// token has no session to end, so nothing is sent.
QCoro::Task<void> AuthService::sendLogout(QString token)
{
    if (token.isEmpty())
        co_return;
    QUrl address = AuthRequests::url(u"logout"_s);
    if (!address.isValid())
        co_return;
    auto request = AuthRequests::authorised(std::move(address), "POST", token, std::chrono::seconds(15));
    try {
        co_await BackendClient::send(std::move(request), false, true);
    } catch (...) {
        // The device is signed out whatever the backend heard.
    }
}

void AuthService::resetForCurrentUser(const QString&)
{
    // Another account's library may hold what its server never got (a session that expired or
    // was revoked keeps it): it stays, unseen, for that account's next sign-in.
}

// firstSession means that nobody was signed in when this sign-in arrived, not that the account is
// new.
void AuthService::completeSignIn(const AuthUser& user, bool firstSession)
{
    NotesService::shared().fetchRemote();
    PushService::shared().requestAuthorizationAndRegister();
    PushService::shared().refreshToken();

    ActivityTracker::shared().track(u"auth_signin"_s, user.provider,
                                    QVariantMap{{u"userId"_s, user.id}, {u"first_session"_s, firstSession}});
    ActivityTracker::shared().flush();
}

void AuthService::finishSignIn(const AuthResponse& answer, bool offerPasskey)
{
    // Read before storeSession, because the reset and the first_session value both depend on the
    // state before this sign-in.
    const bool wasSignedIn = m_isAuthenticated;
    if (!wasSignedIn)
        resetForCurrentUser(answer.user.id);
    storeSession(answer.token, answer.user);
    completeSignIn(answer.user, !wasSignedIn);
    if (offerPasskey)
        PasskeyService::shared().prepareOfferAfterSignIn(answer.user.id);
}

} // namespace wyvra
