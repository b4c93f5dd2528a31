/*
 * Creates a passkey on a plugged-in security key, or signs a challenge with one. makeCredential
 * and getAssertion hash the client data into a request and wrap the authenticator call in a
 * closure; ceremony shows the prompt, has prepareKey find and open a key and collect its PIN, then
 * runs the closure and closes the prompt. Blocking work goes through one serial queue, so the
 * coroutines suspend meanwhile. The prompt's cancel handler shares a CeremonyState with them;
 * prepareKey looks at it after each wait, and ceremony uses it to tell a cancel from a real
 * failure.
 */
#include "Wyvra/passkeys/PasskeyCeremony.h"

#include "Wyvra/passkeys/PasskeyWire.h"
#include "Wyvra/passkeys/SecurityKeySheet.h"
#include "platform/json/JsonValue.h"
#include "platform/time/Clock.h"
#include "platform/time/SerialQueue.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QPointer>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::PasskeyCeremony {

namespace {

constexpr auto keyPollInterval = 250ms;

SecurityKeyPromptFactory& promptFactory()
{
    static SecurityKeyPromptFactory factory = [](bool registering) -> std::unique_ptr<SecurityKeyPrompt> {
        return SecurityKeySheet::prompt(registering);
    };
    return factory;
}

// One queue for both kinds of ceremony: the authenticator's calls run one after another, so a
// second ceremony's listing waits until the first one's blocking call has returned.
platform::SerialQueue& keyQueue()
{
    static platform::SerialQueue queue(u"com.orvane.wyvra.passkeys"_s);
    return queue;
}

QString ceremonyText(const char* text) { return QCoreApplication::translate("PasskeyCeremony", text); }

// Writes a CBOR head: the major type in the top three bits, then the length, either in the low
// five bits or in the big-endian bytes after them. A byte string (major 2) of 37 bytes gives 0x58
// 0x25, one of 300 bytes gives 0x59 0x01 0x2c. The widest form here has four length bytes, so
// length must stay below 2^32.
void appendCborHead(QByteArray& out, quint8 major, quint64 length)
{
    const quint8 type = quint8(major << 5);
    if (length < 24) {
        out.append(char(type | length));
    } else if (length < 0x100) {
        out.append(char(type | 24));
        out.append(char(length));
    } else if (length < 0x10000) {
        out.append(char(type | 25));
        out.append(char(length >> 8));
        out.append(char(length & 0xff));
    } else {
        out.append(char(type | 26));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((length >> shift) & 0xff));
    }
}

void appendCborText(QByteArray& out, const QByteArray& utf8)
{
    appendCborHead(out, 3, quint64(utf8.size()));
    out.append(utf8);
}

// Where a ceremony stands; shared with the prompt's Cancel, which may come at any moment.
struct CeremonyState {
    bool cancelled = false;
    std::shared_ptr<platform::PasskeyAuthenticator> authenticator;
};

CeremonyError cancelledError(const QString& why) { return CeremonyError{CeremonyError::cancelledCode, why, std::nullopt}; }

// The error of a call that did not give its value.
CeremonyError errorOf(platform::AuthenticatorStatus status, int code)
{
    using platform::AuthenticatorStatus;
    switch (status) {
    case AuthenticatorStatus::ok:
    case AuthenticatorStatus::failed:
        break;
    case AuthenticatorStatus::cancelled:
        return cancelledError(u"cancelled on the key"_s);
    case AuthenticatorStatus::timedOut:
        return cancelledError(u"the key was not touched in time"_s);
    case AuthenticatorStatus::excluded:
        return CeremonyError{CeremonyError::excludedCode, u"credential excluded"_s, std::nullopt};
    case AuthenticatorStatus::openFailed:
        return CeremonyError{CeremonyError::failedCode, u"the key could not be opened"_s, std::nullopt};
    case AuthenticatorStatus::pinInvalid:
        return CeremonyError{0, u"wrong PIN"_s, ceremonyText("That PIN isn't right. Try again with your security key's PIN.")};
    case AuthenticatorStatus::pinBlocked:
        return CeremonyError{0, u"PIN blocked"_s,
                             ceremonyText("Your security key is locked after too many wrong PINs. Remove it, insert it again and try once more, or reset it.")};
    case AuthenticatorStatus::noVerification:
        return CeremonyError{0, u"no user verification"_s,
                             ceremonyText("Your security key needs a PIN or a fingerprint before it can hold a passkey. Set one up with your key's own tool, then try again.")};
    case AuthenticatorStatus::noCredentials:
        return CeremonyError{0, u"no credential"_s, ceremonyText("This security key holds no Wyvra passkey. Try another key, or sign in another way.")};
    }
    // A missing code turns into -1, which keeps 0 for the errors above that carry a sentence; the
    // description still shows the original 0.
    return CeremonyError{code == 0 ? -1 : code, u"library error %1"_s.arg(code), std::nullopt};
}

// Waits for a key, opens it and asks for its PIN when it needs one. The key and the PIN, or why not.
QCoro::Task<std::variant<std::pair<platform::SecurityKey, std::optional<QString>>, CeremonyError>>
prepareKey(std::shared_ptr<CeremonyState> state, SecurityKeyPrompt* prompt)
{
    const auto authenticator = state->authenticator;
    // Limits the wait for a key to be plugged in; the PIN and the touch are not held to it.
    const QDateTime deadline = platform::Clock::now().addSecs(keyWaitSeconds);
    std::optional<platform::SecurityKey> key;
    while (!key) {
        // Named: GCC 12 destroys temporaries of a co_await expression twice.
        auto list = [authenticator] { return authenticator->keys(); };
        auto listing = keyQueue().run(std::move(list));
        const QList<platform::SecurityKey> keys = co_await std::move(listing);
        if (state->cancelled)
            co_return cancelledError(u"cancelled while waiting for a key"_s);
        if (!keys.isEmpty()) {
            // With several keys plugged in, the first one listed is used.
            key = keys.first();
            break;
        }
        // Not a cancel: the user waited for a key that never showed, and is told so.
        if (platform::Clock::now() >= deadline)
            co_return CeremonyError{0, u"no key came"_s,
                                    ceremonyText("No security key was found. Plug in your security key and try again.")};
        co_await QCoro::sleepFor(keyPollInterval);
        if (state->cancelled)
            co_return cancelledError(u"cancelled while waiting for a key"_s);
    }

    auto open = [authenticator, key] { return authenticator->open(*key); };
    auto opening = keyQueue().run(std::move(open));
    const std::optional<platform::KeyAbilities> abilities = co_await std::move(opening);
    if (state->cancelled)
        co_return cancelledError(u"cancelled"_s);
    if (!abilities)
        co_return errorOf(platform::AuthenticatorStatus::openFailed, 0);

    std::optional<QString> pin;
    // A key that checks the user itself gets no PIN, so pin stays empty; one with neither a
    // built-in check nor a PIN ends here, before any touch is asked for.
    if (!abilities->builtInVerification) {
        if (!abilities->pinSet)
            co_return errorOf(platform::AuthenticatorStatus::noVerification, 0);
        // The prompt may answer at once, before anyone listens for the signal.
        struct Answer {
            // Tells an answer of nothing, which is a cancel, from no answer yet; pin alone is
            // empty in both cases.
            bool given = false;
            std::optional<QString> pin;
        };
        auto given = std::make_shared<Answer>();
        detail::PinAnswer answer;
        // The prompt may keep the callback longer than this coroutine lives. The pointer turns
        // null when answer is destroyed, and the shared Answer stays valid for a late write.
        QPointer<detail::PinAnswer> alive(&answer);
        prompt->askForPin([alive, given](std::optional<QString> typed) {
            // Stored before the signal goes out, because the signal resumes the coroutine, which
            // reads given->pin.
            given->given = true;
            given->pin = typed;
            if (alive)
                Q_EMIT alive->answered(std::move(typed));
        });
        // After an immediate answer no second signal is due, so awaiting one would leave the
        // ceremony suspended.
        if (!given->given)
            co_await qCoro(&answer, &detail::PinAnswer::answered);
        pin = given->pin;
        if (!pin || state->cancelled)
            co_return cancelledError(u"no PIN"_s);
    }
    prompt->showTouch();
    co_return std::pair{*key, pin};
}

// The frame around both ceremonies. Run gets the authenticator, the opened key and the PIN, and
// gives a Result<T>; the prompt is closed before a value or an error is handed back.
template <typename T, typename Run>
QCoro::Task<Result<T>> ceremony(bool registering, Run run)
{
    auto state = std::make_shared<CeremonyState>();
    state->authenticator = platform::PasskeyAuthenticator::current();
    std::unique_ptr<SecurityKeyPrompt> prompt = promptFactory()(registering);
    prompt->onCancel = [state] {
        state->cancelled = true;
        // Called directly and not through keyQueue, where it would wait behind the very call it
        // has to interrupt.
        state->authenticator->cancel();
    };
    prompt->showWaitingForKey();

    auto prepared = co_await prepareKey(state, prompt.get());
    if (auto* error = std::get_if<CeremonyError>(&prepared)) {
        prompt->close();
        co_return *error;
    }
    auto [key, pin] = std::get<0>(std::move(prepared));
    Result<T> result = co_await run(state->authenticator, key, pin);
    prompt->close();
    // An interrupted call may come back with some library error; after a Cancel it is reported as
    // cancelled. A result that was finished in spite of the Cancel is kept, since the key has
    // already done its work.
    if (state->cancelled && std::holds_alternative<CeremonyError>(result))
        co_return cancelledError(u"cancelled"_s);
    co_return result;
}

} // namespace

SecurityKeyPromptFactory installPrompt(SecurityKeyPromptFactory factory)
{
    return std::exchange(promptFactory(), std::move(factory));
}

// Callers serialise once and keep the bytes: their hash goes to the key and the bytes themselves
// into the result, so the two must come from the same dump.
QByteArray clientDataJSON(const QString& type, const QByteArray& challenge)
{
    json::Value data = json::Value::object();
    data["type"] = type;
    data["challenge"] = PasskeyWire::base64URLEncode(challenge);
    data["origin"] = u"https://"_s + PasskeyWire::relyingPartyDomain();
    data["crossOrigin"] = false;
    return QByteArray::fromStdString(data.dump());
}

// The object is a map of three entries (0xa3): fmt "none", an empty attStmt (0xa0) and the raw
// authenticator data. The keys run from shortest to longest, the order of CTAP2's canonical CBOR.
QByteArray noneAttestationObject(const QByteArray& authenticatorData)
{
    QByteArray out;
    appendCborHead(out, 5, 3);
    appendCborText(out, "fmt");
    appendCborText(out, "none");
    appendCborText(out, "attStmt");
    appendCborHead(out, 5, 0);
    appendCborText(out, "authData");
    appendCborHead(out, 2, quint64(authenticatorData.size()));
    out.append(authenticatorData);
    return out;
}

QCoro::Task<Result<Registration>> makeCredential(QByteArray challenge, QByteArray userID, QString userName, QList<QByteArray> excluded)
{
    const QByteArray clientData = clientDataJSON(u"webauthn.create"_s, challenge);
    platform::CredentialRequest request{PasskeyWire::relyingPartyDomain(), QCryptographicHash::hash(clientData, QCryptographicHash::Sha256),
                                        userID, userName, excluded, std::nullopt};
    // Mutable because the PIN is written into the captured request once it is known. The captures
    // live in the closure, not in its coroutine's frame, so the closure must outlive the task;
    // ceremony holds it as a parameter until the call has finished.
    auto run = [request, clientData](std::shared_ptr<platform::PasskeyAuthenticator> authenticator, platform::SecurityKey key,
                                     std::optional<QString> pin) mutable -> QCoro::Task<Result<Registration>> {
        request.pin = pin;
        auto make = [authenticator, key, request] { return authenticator->makeCredential(key, request); };
        auto making = keyQueue().run(std::move(make));
        const platform::MadeCredential made = co_await std::move(making);
        if (made.status != platform::AuthenticatorStatus::ok)
            co_return errorOf(made.status, made.code);
        co_return Registration{made.credentialID, clientData, noneAttestationObject(made.authenticatorData), key.transport};
    };
    co_return co_await ceremony<Registration>(true, std::move(run));
}

QCoro::Task<Result<Assertion>> getAssertion(QByteArray challenge, QList<QByteArray> allowed)
{
    const QByteArray clientData = clientDataJSON(u"webauthn.get"_s, challenge);
    // The hash covers exactly the clientData bytes returned with the assertion; the signature can
    // be checked against no others.
    platform::AssertionRequest request{PasskeyWire::relyingPartyDomain(), QCryptographicHash::hash(clientData, QCryptographicHash::Sha256),
                                       allowed, std::nullopt};
    auto run = [request, clientData](std::shared_ptr<platform::PasskeyAuthenticator> authenticator, platform::SecurityKey key,
                                     std::optional<QString> pin) mutable -> QCoro::Task<Result<Assertion>> {
        request.pin = pin;
        auto sign = [authenticator, key, request] { return authenticator->getAssertion(key, request); };
        auto signing = keyQueue().run(std::move(sign));
        const platform::MadeAssertion made = co_await std::move(signing);
        if (made.status != platform::AuthenticatorStatus::ok)
            co_return errorOf(made.status, made.code);
        co_return Assertion{made.credentialID, clientData, made.authenticatorData, made.signature, made.userHandle};
    };
    co_return co_await ceremony<Assertion>(false, std::move(run));
}

} // namespace wyvra::PasskeyCeremony
