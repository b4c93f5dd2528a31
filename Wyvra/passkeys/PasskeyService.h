#pragma once

#include "Wyvra/passkeys/PasskeyOutcome.h"
#include "Wyvra/passkeys/PasskeyWire.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace wyvra {

struct CeremonyError;

// Why a passkey request failed.
struct PasskeyAPIFailure final : std::exception {
    enum class Kind { server, offline, badRequest };
    explicit PasskeyAPIFailure(Kind kind, PasskeyWire::ServerError error = {}) : kind(kind), server(std::move(error)) {}
    const char* what() const noexcept override;
    Kind kind;
    PasskeyWire::ServerError server; // for `server`
};

// The one place that knows whether passkeys can be used here, and that creates, lists, renames
// and removes them and proves the user's identity before a guarded change. Every operation reports
// a PasskeyOutcome, never an error. Main thread only; the network and the security key are awaited.
class PasskeyService : public QObject {
    Q_OBJECT
public:
    static constexpr auto offerDismissedKeyPrefix = "wyvra_passkey_offer_dismissed_";
    static constexpr auto usedHereKey = "wyvra_passkey_used_here";
    static constexpr qint64 capabilitiesLifetimeSeconds = 300;

    // What the accounts area above this one lends it (set by AuthService when it is made).
    struct GoogleToken {
        enum class Kind { token, cancelled, failed };
        Kind kind = Kind::failed;
        QString token;
    };
    struct Accounts {
        std::function<json::Value()> deviceFields;
        std::function<QCoro::Task<GoogleToken>()> googleIdentityToken;
        std::function<std::optional<QString>()> signedInUserId;
    };
    static const Accounts& accounts();
    static void setAccounts(Accounts accounts);

    static PasskeyService& shared();
    // Puts a test's own service in place (nothing: the real one) and gives the one it replaced.
    static PasskeyService* install(PasskeyService* service);
    // Forgets the real instance's state, as a new process would start.
    static void resetSharedForTesting();

    PasskeyService();

    // --- Published state
    const std::optional<PasskeyWire::Capabilities>& capabilities() const { return m_capabilities; }
    bool unavailableThisLaunch() const { return m_unavailableThisLaunch; }
    int knownCount() const { return m_knownCount; }
    bool offerAfterSignIn() const { return m_offerAfterSignIn; }

    virtual bool isAvailable() const;
    virtual QCoro::Task<void> loadCapabilities(bool force);
    virtual QCoro::Task<void> prepareOfferAfterSignIn(QString userId);
    virtual void dismissOffer(std::optional<QString> userId);
    virtual void reset();

    // --- Requests and management
    // The body of a 2xx answer of `path` below /api/v1/auth/passkeys/; throws PasskeyAPIFailure.
    static QCoro::Task<QByteArray> makeRequest(QString path, QByteArray method, std::optional<json::Value> body, bool authorised);
    template <typename T>
    PasskeyOutcome<T> failureOutcome(const std::exception_ptr& error) { return failureOutcomeOf(error).template as<T>(); }
    virtual QCoro::Task<PasskeyOutcome<QList<PasskeyWire::Passkey>>> listPasskeys();
    virtual QCoro::Task<PasskeyOutcome<PasskeyWire::Passkey>> rename(QString id, QString name, std::optional<QString> stepUpToken);
    virtual QCoro::Task<PasskeyOutcome<int>> revoke(QString id, std::optional<QString> stepUpToken);
    // Percent-encoded for one path segment; nothing when the id cannot be encoded.
    static std::optional<QString> encodedPathID(const QString& id);

    // --- Ceremonies
    virtual QCoro::Task<PasskeyOutcome<PasskeyWire::Passkey>> registerPasskey(std::optional<QString> stepUpToken);
    // The assertion JSON of a signed challenge.
    QCoro::Task<PasskeyOutcome<json::Value>> performAssertion(QByteArray challenge, QList<QByteArray> allowed);
    template <typename T>
    PasskeyOutcome<T> ceremonyOutcome(const CeremonyError& error, bool registering) { return ceremonyOutcomeOf(error, registering).template as<T>(); }
    // What unlocks a passkey here, for the views' sentences.
    static QString deviceUnlockName();

    // --- Step-up proofs: each gives a step-up token
    virtual QCoro::Task<PasskeyOutcome<QString>> stepUpWithPasskey();
    virtual QCoro::Task<PasskeyOutcome<Nothing>> requestStepUpCode();
    virtual QCoro::Task<PasskeyOutcome<QString>> verifyStepUpCode(QString code);
    virtual QCoro::Task<PasskeyOutcome<QString>> stepUpWithProvider(QString provider);

    // The user's sentences.
    static QString genericSentence();
    static QString offlineSentence();
    static QString unavailableSentence();

Q_SIGNALS:
    // Any published value changed.
    void changed();

private:
    // One request's 2xx body, or the outcome that ends the operation: the failure's, or
    // `cancelled` when the service went away meanwhile (then nothing may touch it).
    struct Answer {
        std::optional<QByteArray> body;
        std::exception_ptr failure;
        PasskeyOutcome<Nothing> ending = PasskeyOutcome<Nothing>::cancelled();
    };
    QCoro::Task<Answer> call(QString path, QByteArray method, std::optional<json::Value> body, bool authorised = true);
    PasskeyOutcome<Nothing> failureOutcomeOf(const std::exception_ptr& error);
    PasskeyOutcome<Nothing> ceremonyOutcomeOf(const CeremonyError& error, bool registering);
    QCoro::Task<PasskeyOutcome<QString>> postStepUp(QString path, json::Value body);
    static json::Value deviceFields();
    void setCapabilities(std::optional<PasskeyWire::Capabilities> capabilities);
    void setOfferAfterSignIn(bool offer);

    std::optional<PasskeyWire::Capabilities> m_capabilities;
    std::optional<QDateTime> m_capabilitiesFetchedAt;
    bool m_unavailableThisLaunch = false;
    int m_knownCount = 0;
    bool m_offerAfterSignIn = false;
};

} // namespace wyvra
