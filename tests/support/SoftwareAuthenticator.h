#pragma once

#include "platform/fido/PasskeyAuthenticator.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace wyvra::testing {

// A security key in software for the passkey tests: real P-256 credentials and ES256 signatures
// (OpenSSL) over real authenticator data, and a script for everything a key can do to a ceremony
// (no key yet, a PIN, a key that cannot be opened, a refusal, a wait that only Cancel ends).
// Its calls come on the passkeys queue; the test sets the script between ceremonies.
class SoftwareAuthenticator final : public platform::PasskeyAuthenticator {
public:
    struct Script {
        bool present = true;             // listed by keys()
        QString transport = QStringLiteral("usb");
        bool builtInVerification = true; // a fingerprint reader: no PIN asked
        bool pinSet = false;
        QString pin = QStringLiteral("4321");
        bool openFails = false;
        // The next make or get answers this instead of working (once).
        std::optional<platform::AuthenticatorStatus> nextFailure;
        // The next make or get waits until cancel() (once).
        bool waitForCancel = false;
    };

    struct Stored {
        QByteArray credentialID;
        QString rpId;
        QByteArray userID;
        QString userName;
        std::shared_ptr<void> key; // EVP_PKEY
        quint32 signCount = 0;
    };

    SoftwareAuthenticator();

    // Installs a fresh one as the process's authenticator for the life of the returned handle.
    class Installed;

    void setScript(Script script);
    Script script() const;
    QList<Stored> credentials() const;
    int makeCount() const;
    int assertCount() const;
    std::optional<QString> lastPin() const;
    // Whether a make or get is waiting for cancel() now.
    bool isWaiting() const;

    QList<platform::SecurityKey> keys() override;
    std::optional<platform::KeyAbilities> open(const platform::SecurityKey& key) override;
    platform::MadeCredential makeCredential(const platform::SecurityKey& key, const platform::CredentialRequest& request) override;
    platform::MadeAssertion getAssertion(const platform::SecurityKey& key, const platform::AssertionRequest& request) override;
    void cancel() override;

private:
    // The status a call ends with before it works: the script's failure, a wrong PIN, a cancel.
    std::optional<platform::AuthenticatorStatus> interruption(std::unique_lock<std::mutex>& lock, const std::optional<QString>& pin);

    mutable std::mutex m_mutex;
    std::condition_variable m_cancelled;
    Script m_script;
    QList<Stored> m_credentials;
    int m_makes = 0;
    int m_asserts = 0;
    std::optional<QString> m_lastPin;
    bool m_waiting = false;
    bool m_cancelRequested = false;
};

class SoftwareAuthenticator::Installed final {
public:
    Installed();
    ~Installed();
    SoftwareAuthenticator& operator*() const { return *m_authenticator; }
    SoftwareAuthenticator* operator->() const { return m_authenticator.get(); }

private:
    std::shared_ptr<SoftwareAuthenticator> m_authenticator;
    std::shared_ptr<platform::PasskeyAuthenticator> m_previous;
};

// Authenticator data as a key writes it: the relying party's hash, the flags, the counter and,
// when given, the attested credential (id and COSE P-256 key from `key`).
QByteArray authenticatorData(const QString& rpId, quint8 flags, quint32 counter, const QByteArray& credentialID = {},
                             void* key = nullptr);
// The COSE_Key of an EC P-256 public key.
QByteArray coseKey(void* key);

} // namespace wyvra::testing
