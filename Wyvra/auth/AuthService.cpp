/*
 * Restores, stores and publishes the session of the signed-in account. The constructor restores
 * what an earlier run stored; if the keyring was locked then, each activation of the application
 * tries again until one attempt has run. storeSession writes a new session piece by piece and
 * publishes it at its end. Both ways go through setSignedIn, whose signals tell the views. The
 * token, the account record and the expiry are stored separately, so a restore has to cope with
 * one of them missing.
 */
#include "Wyvra/auth/AuthService.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/TokenAbsence.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/auth/StoredUser.h"
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/core/SessionRevocation.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/telemetry/PushService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/json/Jwt.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "shared/SharedKeychain.h"

#include <QGuiApplication>
#include <QStringList>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// A function-local static is built at first use, so no start-up order between files matters. It
// hands out the pointer itself so that resetSharedForTesting can empty it.
std::unique_ptr<AuthService>& instance()
{
    static std::unique_ptr<AuthService> service;
    return service;
}

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Checks both the shared keychain and the application's own keyring, because an older token may
// still lie in the latter. A token that is simply missing does not count as locked.
bool keyringLocked()
{
    constexpr platform::OSStatus interactionNotAllowed = -25308;
    return SharedKeychain::read(key(WyvraDataService::authTokenAccount)).kind() == SharedKeychain::Read::Kind::locked
        || KeychainService::readStatus(key(KeychainService::authTokenKey)) == interactionNotAllowed;
}

// Line breaks and other white space stay: only spaces and tabs at the two ends go, so " Ann Lee\t"
// becomes "Ann Lee".
QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The first character as the user sees it in the simple cases: a whole surrogate pair.
QString firstCharacter(const QString& text)
{
    if (text.isEmpty())
        return {};
    // A character beyond U+FFFF takes two UTF-16 units, and cutting after the first would leave
    // half of it. A combining accent is a unit of its own and is left behind.
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

bool present(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

// The pointer is set after the constructor has returned. Code run from the constructor must
// therefore not call shared(): it would find no instance and start building another.
AuthService& AuthService::shared()
{
    auto& service = instance();
    if (!service)
        service.reset(new AuthService());
    return *service;
}

// References obtained from shared() earlier are invalid after this.
void AuthService::resetSharedForTesting()
{
    instance().reset();
}

// Looks for the account record alone, not whether it decodes or a token exists. That keeps the
// answer usable while the keyring is locked.
bool StoredUser::exists()
{
    return platform::Defaults::standard()->data(key(AuthService::userKey)).has_value();
}

AuthService::AuthService()
{
    lendPasskeyAccounts();
    if (!StoredUser::exists())
        WyvraDataService::noteNoStoredSession();
    else
        loadStoredSession();
    // A record without a restored session can also mean a lost token or an undecodable record.
    // Those would read the same next time, so only a locked keyring earns a retry.
    if (!m_isAuthenticated && StoredUser::exists() && keyringLocked()) {
        m_storedSessionWasLocked = true;
        observeLockedSessionRetry();
    }
    platform::NotificationCenter::shared().observe(key(SessionRevocation::recordedNotification), this,
                                                   [this](const auto&) { handleRevocationRecorded(); });
}

// The keyring is unlocked by the user, usually at login or when another program asks; the next
// time our window becomes active is when a restored session is wanted.
void AuthService::observeLockedSessionRetry()
{
    // The cast gives null without a GUI application; no retry is set up then. The connection stays
    // after a restore, and retryLockedSessionRestore turns later calls away by its flag.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                retryLockedSessionRestore();
        });
    }
}

void AuthService::setIsLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    // Changed before the signal, so a slot that asks isLoading() gets the new value.
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void AuthService::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

// The user goes first, so whoever hears isAuthenticatedChanged already finds the matching user. A
// slot of userChanged can still see the old isAuthenticated().
void AuthService::setSignedIn(std::optional<AuthUser> user, bool authenticated)
{
    if (m_user != user) {
        m_user = std::move(user);
        Q_EMIT userChanged();
    }
    if (m_isAuthenticated != authenticated) {
        m_isAuthenticated = authenticated;
        Q_EMIT isAuthenticatedChanged();
    }
}

void AuthService::loadStoredSession()
{
    // Also moves a token that older versions kept in the application's own keyring.
    const std::optional<QString> token = KeychainService::authToken();
    if (!present(token))
        return;

    const auto standard = platform::Defaults::standard();
    const auto record = standard->data(key(userKey));
    if (!record)
        return;
    const auto decoded = json::decode<AuthUser>(*record);
    if (!decoded)
        return;
    const AuthUser& stored = decoded.value();

    const double expiry = standard->doubleValue(key(tokenExpKey));
    const double now = platform::Clock::now().toMSecsSinceEpoch() / 1000.0;
    // An expiry of 0 counts as unknown and lets the session through; storeSession leaves no expiry
    // for a token without one. With an expiry of 1000, a start at 939 restores (61 s left), while
    // one at 940 signs out (60 s left).
    if (expiry > 0 && expiry - now <= nearExpirySec) {
        // The id comes from the record because this account has not been published yet.
        signOut(SignOutReason::expired, stored.id);
        return;
    }
    if (!stored.active) {
        signOut(SignOutReason::user, stored.id);
        return;
    }

    setSignedIn(stored, true);
    WyvraDataService::setCurrentUserId(stored.id);
    WyvraDataService::storeSecret(token, key(WyvraDataService::authTokenAccount),
                                  key(WyvraDataService::legacyAuthTokenKey));
    WyvraDataService::cacheAuthToken(token);
    PushService::shared().refreshToken();
    ChatTurnSync::shared().resumeStored(); // what the last run could not save
}

void AuthService::retryLockedSessionRestore()
{
    // A running account request may be about to store a session of its own, so the restore keeps
    // out of its way.
    if (!m_storedSessionWasLocked || m_isAuthenticated || m_isLoading)
        return;
    if (keyringLocked())
        return;
    // Cleared before loading, so an unlocked keyring gets one attempt even when the record proves
    // unusable.
    m_storedSessionWasLocked = false;
    loadStoredSession();
    if (m_isAuthenticated)
        platform::NotificationCenter::shared().post(key(storedSessionRestoredNotification));
}

void AuthService::storeSession(const QString& token, const AuthUser& user)
{
    WyvraDataService::storeSecret(token, key(WyvraDataService::authTokenAccount),
                                  key(WyvraDataService::legacyAuthTokenKey));
    WyvraDataService::cacheAuthToken(token);
    KeychainService::remove(key(KeychainService::authTokenKey));

    // A record of this very token stays, for the session check to confirm.
    if (!SessionRevocation::isRecordedFor(token))
        SessionRevocation::clearRecord();

    const auto standard = platform::Defaults::standard();
    if (const QByteArray record = json::encode(user); !record.isEmpty())
        standard->setData(key(userKey), record);
    // An expiry left from the previous session would make the next loadStoredSession judge this
    // token by it, hence the removal when the token names none.
    if (const auto expiry = tokenExpiry(token))
        standard->setDouble(key(tokenExpKey), *expiry);
    else
        standard->remove(key(tokenExpKey));

    // Everything below is stored under the new user's scope.
    WyvraDataService::setCurrentUserId(user.id);
    if (present(user.email))
        WyvraDataService::setProfileEmail(*user.email);
    if (present(user.phone))
        WyvraDataService::setProfilePhone(*user.phone);
    // Email and phone follow the account, but a name already in the profile wins over the one the
    // account brings.
    if (!present(WyvraDataService::profileName()))
        WyvraDataService::setProfileName(user.displayName);

    // Takes no id and goes by the current user, so it has to come after setCurrentUserId.
    DocumentDatabase::shared().switchToCurrentUser();
    ChatTurnSync::shared().resumeStored(); // what was left unsaved at this user's sign-out
    // Published last, so that views reacting to the signals find the profile and the documents
    // already switched to this user.
    setSignedIn(user, true);
}

// Gives nothing for a token whose payload cannot be read and for an "exp" that is missing or not a
// number, such as one sent as text.
std::optional<double> AuthService::tokenExpiry(const QString& token)
{
    const auto claims = platform::jwt::payload(token);
    if (!claims)
        return std::nullopt;
    const auto exp = claims->find("exp");
    if (exp == claims->end() || !exp->is_number())
        return std::nullopt;
    return exp->get<double>();
}

// The profile's name comes first, then the account's name, email and phone; empty texts are passed
// over.
QString AuthService::displayName() const
{
    if (const auto name = WyvraDataService::profileName(); present(name))
        return *name;
    if (m_user) {
        for (const auto& candidate : {m_user->displayName, m_user->email, m_user->phone}) {
            if (present(candidate))
                return *candidate;
        }
    }
    return tr("Signed in");
}

QString AuthService::firstName() const
{
    const QString name = trimmedOfSpacesAndTabs(displayName());
    // The placeholder is no name: its initials would read "SI" in English. For a real name the
    // first two words count, so "ann marie lee" gives "AM".
    if (!name.isEmpty() && name != tr("Signed in")) {
        const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
        QString initials;
        for (const QString& word : words.mid(0, 2))
            initials += firstCharacter(word);
        initials = initials.toUpper();
        if (!initials.isEmpty())
            return initials;
    }
    // displayName() already falls back to the email, so this helps when the name it chose was
    // blank or equal to the placeholder.
    if (m_user && present(m_user->email))
        return firstCharacter(*m_user->email).toUpper();
    return u"?"_s;
}

} // namespace wyvra
