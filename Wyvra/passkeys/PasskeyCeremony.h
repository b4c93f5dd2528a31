#pragma once

#include "platform/fido/PasskeyAuthenticator.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QWidget;

namespace wyvra {

// How a ceremony failed, in the codes the passkey service tells apart: 1001 cancelled (also a
// touch that never came, a refusal on the key), 1004 a listed key that cannot be opened, 1006
// the key already holds an excluded credential; `sentence` a failure the user can mend on the key
// (a wrong or blocked PIN, a key that cannot verify the user, one without a Wyvra passkey).
// Any other code is the library's own.
struct CeremonyError {
    static constexpr int cancelledCode = 1001;
    static constexpr int failedCode = 1004;
    static constexpr int excludedCode = 1006;

    int code = 0;
    QString description; // for the log
    std::optional<QString> sentence;
};

// What the user sees while a ceremony waits for the key: our sheet, or a test's script.
class SecurityKeyPrompt {
public:
    virtual ~SecurityKeyPrompt() = default;
    // "Insert and touch your security key".
    virtual void showWaitingForKey() = 0;
    // The key is there: touch it (after the PIN, when one was asked).
    virtual void showTouch() = 0;
    // Asks for the key's PIN; `answer` gets it, or nothing when the user cancels.
    virtual void askForPin(std::function<void(std::optional<QString>)> answer) = 0;
    virtual void close() = 0;
    // Set by the ceremony: the user pressed Cancel.
    std::function<void()> onCancel;
};
using SecurityKeyPromptFactory = std::function<std::unique_ptr<SecurityKeyPrompt>(bool registering)>;

namespace detail {
// The PIN the prompt's callback delivers, as a signal a ceremony can await.
class PinAnswer final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void answered(std::optional<QString> pin);
};
} // namespace detail

// One security-key ceremony: waits for a key, asks for its PIN when it has one and no built-in
// check, runs the blocking call on the passkeys queue and settles once, on the main thread.
namespace PasskeyCeremony {

struct Registration {
    QByteArray credentialID;
    QByteArray clientDataJSON;
    QByteArray attestationObject;
    QString transport;
};
struct Assertion {
    QByteArray credentialID;
    QByteArray clientDataJSON;
    QByteArray authenticatorData;
    QByteArray signature;
    QByteArray userHandle;
};

template <typename T>
using Result = std::variant<T, CeremonyError>;

QCoro::Task<Result<Registration>> makeCredential(QByteArray challenge, QByteArray userID, QString userName,
                                                 QList<QByteArray> excluded);
QCoro::Task<Result<Assertion>> getAssertion(QByteArray challenge, QList<QByteArray> allowed);

// Our client data JSON: type, challenge, origin "https://" + the relying-party domain.
QByteArray clientDataJSON(const QString& type, const QByteArray& challenge);
// A "none" attestation object around the key's authenticator data.
QByteArray noneAttestationObject(const QByteArray& authenticatorData);

// How long the sheet waits for a key to be plugged in before it says that none was found.
inline constexpr int keyWaitSeconds = 120;

// The prompt ceremonies show (the security-key sheet unless a test installed another); gives the
// previous factory.
SecurityKeyPromptFactory installPrompt(SecurityKeyPromptFactory factory);

} // namespace PasskeyCeremony

} // namespace wyvra
