#pragma once

#include "Wyvra/auth/AuthError.h"
#include "Wyvra/auth/AuthRecords.h"
#include "Wyvra/auth/FacebookLoginClient.h"
#include "platform/json/JsonValue.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

class QWidget;

namespace wyvra {

// The application's one signed-in state: which account is signed in, whether a session is held,
// whether an account request runs and which account message the login screen shows. Views watch
// its signals; services read it directly. Main thread only.
//
// The session lives in three places: the token in the shared keychain ("auth_jwt"), the account
// record and the token's expiry in the standard defaults, and the account id in the app group,
// where it names the per-user scope the keyboard and Wyvra Assistant read.
class AuthService final : public QObject {
    Q_OBJECT
public:
    enum class SignOutReason { user, revoked, expired };

    // A fresh Google identity token for a passkey step-up proof.
    struct ProviderToken {
        enum class Kind { token, cancelled, failed };
        Kind kind = Kind::failed;
        QString token;
    };

    // What the session check got back: the status and body of an HTTP answer.
    struct MeAnswer {
        int status = 0;
        QByteArray body;
    };

    static constexpr auto userKey = "wyvra_auth_user";
    static constexpr auto tokenExpKey = "wyvra_auth_token_exp";
    static constexpr auto onboardingStepKey = "onboardingStep";
    static constexpr double nearExpirySec = 60;
    static constexpr auto storedSessionRestoredNotification = "wyvraStoredSessionRestored";

    static AuthService& shared();
    // Drops the shared instance; the next shared() is a new one, as in a new process.
    static void resetSharedForTesting();
    // The pause before the one repeat of a rejected session check (1.5 s, jittered).
    static void setRejectionRepeatDelayForTesting(double seconds);

    // Published state.
    const std::optional<AuthUser>& user() const { return m_user; }
    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setIsLoading(bool loading);
    void setErrorMessage(const std::optional<QString>& message);
    bool storedSessionWasLocked() const { return m_storedSessionWasLocked; }

    // --- Stored session
    // Restores a stored session into the published state; never contacts the backend.
    void loadStoredSession();
    // Restores a session that was unreadable at start because the keyring was locked.
    void retryLockedSessionRestore();
    // Stores a new session and makes it the signed-in state.
    void storeSession(const QString& token, const AuthUser& user);
    // The "exp" claim of the token (seconds since 1970), unverified.
    static std::optional<double> tokenExpiry(const QString& token);
    QString displayName() const;
    // One or two upper-case initials for the account avatar.
    QString firstName() const;

    // --- Session check and sign-out
    QCoro::Task<void> refreshSession();
    QCoro::Task<std::optional<MeAnswer>> fetchMe(QString token);
    QCoro::Task<void> confirmRevocation(QString token);
    void signOut(SignOutReason reason, std::optional<QString> userId = std::nullopt);
    static QCoro::Task<void> sendLogout(QString token);
    // Deletes the document databases of every other account on this device.
    static void resetForCurrentUser(const QString& userId);
    void completeSignIn(const AuthUser& user, bool firstSession);
    // Why the backend rejected a session (401 or 403 and its body).
    static SignOutReason rejectionReason(int status, const QByteArray& body);

    // --- Error texts
    static std::optional<QString> serverMessage(const QByteArray& body);
    // The one sentence shown for any failure of an account request.
    static QString networkErrorText(const std::exception_ptr& error);

    // --- Phone code
    QCoro::Task<bool> requestPhoneCode(QString phoneNumber, QString dialCode, QString channel);
    QCoro::Task<bool> verifyPhoneCode(QString phoneNumber, QString code, QString dialCode);
    static QString fullPhoneNumber(const QString& dialCode, const QString& number);
    // POST of a sign-in request under /api/v1/auth/ (no session), with the status texts; T is
    // AuthResponse or EmptyResponse. Throws AuthError, platform::UrlError or json::DecodingError.
    template <typename T>
    QCoro::Task<T> postAuth(QString path, json::Value body);
    // postAuth, sent once more without the device fields when the backend refuses them.
    template <typename T>
    QCoro::Task<T> postAuthWithFallback(QString path, json::Value body);

    // --- Google and Facebook
    QCoro::Task<bool> signInWithGoogle();
    QCoro::Task<bool> signInWithFacebook();
    QCoro::Task<bool> signInWithSocial(QString provider, QString identityToken, std::optional<QString> displayName);
    // The claim that keeps two provider or passkey sign-ins from running at once.
    std::optional<QUuid> beginSocialSignIn();
    void endSocialSignIn(const QUuid& id);
    static QString facebookErrorText(const FacebookLoginClient::Error& error);
    QCoro::Task<ProviderToken> googleIdentityTokenForStepUp();
    // The window a provider's sign-in is started from: the active modal dialog, else the active
    // window, else the first visible top-level window.
    static QWidget* topViewController();

    // --- Passkey
    // Signs in with a passkey on the user's security key; true when signed in.
    QCoro::Task<bool> signInWithPasskey();

    // --- Account deletion and export
    QCoro::Task<bool> deleteAccount();
    // The export exactly as the backend sent it; nothing on failure.
    QCoro::Task<std::optional<QByteArray>> exportAccountData();

Q_SIGNALS:
    void userChanged();
    void isAuthenticatedChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    AuthService();

    void setSignedIn(std::optional<AuthUser> user, bool authenticated);
    // Gives the passkey service the device fields, the Google step-up and the signed-in user's id.
    void lendPasskeyAccounts();
    void observeLockedSessionRetry();
    void handleRevocationRecorded();
    // How every successful sign-in ends.
    void finishSignIn(const AuthResponse& answer, bool offerPasskey);
    QCoro::Task<QByteArray> postAuthBody(QString path, json::Value body);
    // Runs one account request in view of the user: isLoading while it runs, the earlier message
    // cleared, a failure's one sentence in errorMessage. The request's value, nothing on failure.
    // Callers name the task before awaiting it: GCC 12 destroys a temporary of a co_await
    // expression (here the request with its captures) twice.
    template <typename Request, typename T = typename std::invoke_result_t<Request>::value_type>
    QCoro::Task<std::optional<T>> tracked(Request request);

    std::optional<AuthUser> m_user;
    bool m_isAuthenticated = false;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_isConfirmingRevocation = false;
    std::optional<std::pair<QUuid, QDateTime>> m_socialSignInClaim;
    bool m_storedSessionWasLocked = false;
};

template <typename Request, typename T>
QCoro::Task<std::optional<T>> AuthService::tracked(Request request)
{
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value = co_await request();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        setErrorMessage(networkErrorText(failure));
    setIsLoading(false);
    co_return value;
}

template <>
QCoro::Task<EmptyResponse> AuthService::postAuth<EmptyResponse>(QString path, json::Value body);
template <>
QCoro::Task<AuthResponse> AuthService::postAuth<AuthResponse>(QString path, json::Value body);

} // namespace wyvra
