#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The authenticator that makes and uses passkeys: on Linux a FIDO2 security key (USB, or NFC
// where the library lists readers). Every call but cancel() blocks until the key answers, so
// callers run them off the main thread; cancel() may come from any thread and ends the running
// makeCredential or getAssertion with `cancelled`.
namespace wyvra::platform {

enum class AuthenticatorStatus {
    ok,
    cancelled,      // cancel() or the user's refusal on the key
    timedOut,       // nobody touched the key in time
    excluded,       // the key already holds one of the excluded credentials
    pinInvalid,     // a wrong PIN
    pinBlocked,     // too many wrong PINs: the key refuses every PIN until it is reset
    noVerification, // the key can neither check a PIN nor the user (none set, no built-in check)
    noCredentials,  // the key holds no credential for this relying party (or none of the allowed)
    openFailed,     // a listed key could not be opened
    failed,         // anything else
};

struct SecurityKey {
    QString path;      // the library's device path
    QString transport; // "usb" or "nfc"
    QString product;   // for the log and the sheet, never sent
};

// What an opened key can do to verify the user.
struct KeyAbilities {
    bool builtInVerification = false; // fingerprint or similar on the key
    bool pinSet = false;
};

struct CredentialRequest {
    QString rpId;
    QByteArray clientDataHash; // SHA-256 of our client data JSON
    QByteArray userID;
    QString userName;
    QList<QByteArray> excluded;
    std::optional<QString> pin;
};

struct MadeCredential {
    AuthenticatorStatus status = AuthenticatorStatus::failed;
    QByteArray credentialID;
    QByteArray authenticatorData; // raw, as the relying party hashes it
    int code = 0;                 // the library's own code, for the log
};

struct AssertionRequest {
    QString rpId;
    QByteArray clientDataHash;
    QList<QByteArray> allowed;
    std::optional<QString> pin;
};

struct MadeAssertion {
    AuthenticatorStatus status = AuthenticatorStatus::failed;
    QByteArray credentialID;
    QByteArray authenticatorData; // raw
    QByteArray signature;
    QByteArray userHandle;
    int code = 0;
};

class PasskeyAuthenticator {
public:
    virtual ~PasskeyAuthenticator() = default;

    // The keys present now.
    virtual QList<SecurityKey> keys() = 0;
    // Opens the key for one ceremony; nothing when it cannot be opened.
    virtual std::optional<KeyAbilities> open(const SecurityKey& key) = 0;
    // Resident credential, ES256, user verification required (the PIN when one is given).
    virtual MadeCredential makeCredential(const SecurityKey& key, const CredentialRequest& request) = 0;
    virtual MadeAssertion getAssertion(const SecurityKey& key, const AssertionRequest& request) = 0;
    virtual void cancel() = 0;

    // The process's authenticator: libfido2's, from the security-key module on first use, unless a
    // test installed another.
    static std::shared_ptr<PasskeyAuthenticator> current();
    static std::shared_ptr<PasskeyAuthenticator> install(std::shared_ptr<PasskeyAuthenticator> authenticator);
};

} // namespace wyvra::platform
