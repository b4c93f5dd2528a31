/*
 * Plays a passkey authenticator in memory. A make or get takes the mutex, counts itself, and
 * passes through interruption(), where the script may end it; only then does it touch the stored
 * credentials. Making one creates a P-256 key and returns attested authenticator data; asserting
 * finds a stored key, raises its counter and signs. The script, credentials and counters share one
 * mutex, which is released while a call waits for cancel(), so a test can watch and end that wait
 * from another thread.
 */
#include "tests/support/SoftwareAuthenticator.h"

#include "tests/support/WebAuthnCbor.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

namespace wyvra::testing {

namespace {

// Bits of the flags byte: making a credential sends all three (0x45), an assertion only the first
// two (0x05), as it carries no attested credential.
constexpr quint8 userPresent = 0x01;
constexpr quint8 userVerified = 0x04;
constexpr quint8 attestedData = 0x40;

std::shared_ptr<void> newP256Key()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // The deleter casts back to EVP_PKEY because a void pointer cannot be freed by type. Copies of
    // a Stored share this one key, which lives until the last of them goes.
    return std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Returns the DER-encoded ECDSA signature over the SHA-256 of the message, or an empty array when
// OpenSSL reports a failure.
QByteArray es256Signature(void* key, const QByteArray& message)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature;
    std::size_t length = 0;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key)) == 1
        && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()), std::size_t(message.size())) == 1) {
        // The first call gave only an upper bound. A DER signature varies in length, so the array
        // is cut to the true length after signing; otherwise stray bytes would trail it.
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.constData()), std::size_t(message.size())) == 1)
            signature.resize(qsizetype(length));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    return signature;
}

// Writes the lowest `bytes` bytes of the value, highest first: 32 in two bytes becomes 00 20, and
// 258 in four becomes 00 00 01 02.
void appendBigEndian(QByteArray& out, quint64 value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.append(char(value >> shift));
}

} // namespace

QByteArray coseKey(void* key)
{
    unsigned char point[65];
    std::size_t length = 0;
    // An uncompressed P-256 point is 65 bytes: a marker byte, then x and y of 32 bytes each, hence
    // the offsets 1 and 33. Any other length gives an empty result.
    if (EVP_PKEY_get_octet_string_param(static_cast<EVP_PKEY*>(key), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 || length != 65)
        return {};
    const QByteArray x(reinterpret_cast<const char*>(point + 1), 32);
    const QByteArray y(reinterpret_cast<const char*>(point + 33), 32);
    QByteArray out;
    // A CBOR map (major type 5) of five pairs; this count must change with the pairs added below.
    cbor::appendHead(out, 5, 5);
    out += cbor::integer(1) + cbor::integer(2);   // kty: EC2
    out += cbor::integer(3) + cbor::integer(-7);  // alg: ES256
    out += cbor::integer(-1) + cbor::integer(1);  // crv: P-256
    out += cbor::integer(-2) + cbor::byteString(x);
    out += cbor::integer(-3) + cbor::byteString(y);
    return out;
}

QByteArray authenticatorData(const QString& rpId, quint8 flags, quint32 counter, const QByteArray& credentialID, void* key)
{
    QByteArray data = QCryptographicHash::hash(rpId.toUtf8(), QCryptographicHash::Sha256);
    data.append(char(flags));
    appendBigEndian(data, counter, 4);
    // Without a credential the data ends here at 32 + 1 + 4 = 37 bytes. With one, the id's length
    // takes two bytes so a reader can find where the id ends and the key begins. The caller sets
    // the attested flag itself, so flags and credential must be passed to agree.
    if (!credentialID.isEmpty()) {
        data.append(QByteArray(16, '\0')); // AAGUID: none
        appendBigEndian(data, quint64(credentialID.size()), 2);
        data.append(credentialID);
        data.append(coseKey(key));
    }
    return data;
}

SoftwareAuthenticator::SoftwareAuthenticator() = default;

void SoftwareAuthenticator::setScript(Script script)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

SoftwareAuthenticator::Script SoftwareAuthenticator::script() const
{
    // Returns what is left of the script: a nextFailure or waitForCancel already used up shows as
    // cleared.
    std::lock_guard lock(m_mutex);
    return m_script;
}

QList<SoftwareAuthenticator::Stored> SoftwareAuthenticator::credentials() const
{
    std::lock_guard lock(m_mutex);
    return m_credentials;
}

int SoftwareAuthenticator::makeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_makes;
}

int SoftwareAuthenticator::assertCount() const
{
    std::lock_guard lock(m_mutex);
    return m_asserts;
}

std::optional<QString> SoftwareAuthenticator::lastPin() const
{
    // The PIN of the latest make or get, kept even if that call was refused; empty when the call
    // brought none.
    std::lock_guard lock(m_mutex);
    return m_lastPin;
}

bool SoftwareAuthenticator::isWaiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

QList<platform::SecurityKey> SoftwareAuthenticator::keys()
{
    std::lock_guard lock(m_mutex);
    if (!m_script.present)
        return {};
    return {platform::SecurityKey{QStringLiteral("/dev/hidraw-soft"), m_script.transport, QStringLiteral("Software key")}};
}

std::optional<platform::KeyAbilities> SoftwareAuthenticator::open(const platform::SecurityKey&)
{
    std::lock_guard lock(m_mutex);
    if (m_script.openFails)
        return std::nullopt;
    return platform::KeyAbilities{m_script.builtInVerification, m_script.pinSet};
}

// Must be called with the lock held. The checks run in a fixed order, so an open failure wins over
// nextFailure, and that over the PIN checks. An empty result means the call may go on.
std::optional<platform::AuthenticatorStatus> SoftwareAuthenticator::interruption(std::unique_lock<std::mutex>& lock,
                                                                                 const std::optional<QString>& pin)
{
    m_lastPin = pin;
    if (m_script.openFails)
        return platform::AuthenticatorStatus::openFailed;
    // The exchange clears the entry as it reads it, so the failure strikes one call and the next
    // one works.
    if (auto failure = std::exchange(m_script.nextFailure, std::nullopt))
        return failure;
    if (!m_script.builtInVerification) {
        if (!m_script.pinSet)
            return platform::AuthenticatorStatus::noVerification;
        // A request without a PIN compares unequal too, so it also ends as pinInvalid.
        if (pin != m_script.pin)
            return platform::AuthenticatorStatus::pinInvalid;
    }
    if (std::exchange(m_script.waitForCancel, false)) {
        m_waiting = true;
        // The wait gives up the mutex, without which cancel() and isWaiting() would block. The
        // predicate guards against spurious wake-ups, and lets a cancel requested just before the
        // wait end it at once.
        m_cancelled.wait(lock, [this] { return m_cancelRequested; });
        m_waiting = false;
        m_cancelRequested = false;
        return platform::AuthenticatorStatus::cancelled;
    }
    // A cancel that came while nothing waited is dropped here, so it cannot end a later call's
    // wait.
    m_cancelRequested = false;
    return std::nullopt;
}

platform::MadeCredential SoftwareAuthenticator::makeCredential(const platform::SecurityKey&, const platform::CredentialRequest& request)
{
    std::unique_lock lock(m_mutex);
    ++m_makes;
    platform::MadeCredential made;
    if (auto status = interruption(lock, request.pin)) {
        made.status = *status;
        return made;
    }
    // Exclusion needs both the same relying party and a listed id, and is looked at only after the
    // PIN checks have passed.
    for (const Stored& stored : std::as_const(m_credentials)) {
        if (stored.rpId == request.rpId && request.excluded.contains(stored.credentialID)) {
            made.status = platform::AuthenticatorStatus::excluded;
            return made;
        }
    }
    Stored stored{randomBytes(32), request.rpId, request.userID, request.userName, newP256Key(), 0};
    made.status = platform::AuthenticatorStatus::ok;
    made.credentialID = stored.credentialID;
    made.authenticatorData = authenticatorData(request.rpId, userPresent | userVerified | attestedData, 0, stored.credentialID, stored.key.get());
    // A new credential for the same account replaces the old one, as a key's resident store does.
    m_credentials.removeIf([&](const Stored& old) { return old.rpId == request.rpId && old.userID == request.userID; });
    // Appended after the removal, since the new entry matches the same party and user and would be
    // removed with the old. The move comes last because the result above still reads from
    // `stored`.
    m_credentials.append(std::move(stored));
    return made;
}

platform::MadeAssertion SoftwareAuthenticator::getAssertion(const platform::SecurityKey&, const platform::AssertionRequest& request)
{
    std::unique_lock lock(m_mutex);
    ++m_asserts;
    platform::MadeAssertion made;
    if (auto status = interruption(lock, request.pin)) {
        made.status = *status;
        return made;
    }
    for (Stored& stored : m_credentials) {
        // An empty allow list accepts any credential of the relying party; the first match in the
        // order stored is used.
        if (stored.rpId != request.rpId || (!request.allowed.isEmpty() && !request.allowed.contains(stored.credentialID)))
            continue;
        // Raised before the data is built, so the first assertion reports 1, after the 0 given at
        // creation.
        ++stored.signCount;
        made.status = platform::AuthenticatorStatus::ok;
        made.credentialID = stored.credentialID;
        made.authenticatorData = authenticatorData(request.rpId, userPresent | userVerified, stored.signCount);
        // The signature covers the authenticator data followed by the client data hash, so it must
        // be made from the very bytes returned in `made`.
        made.signature = es256Signature(stored.key.get(), made.authenticatorData + request.clientDataHash);
        made.userHandle = stored.userID;
        return made;
    }
    made.status = platform::AuthenticatorStatus::noCredentials;
    return made;
}

void SoftwareAuthenticator::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelRequested = true;
    m_cancelled.notify_all();
}

SoftwareAuthenticator::Installed::Installed()
    : m_authenticator(std::make_shared<SoftwareAuthenticator>())
    , m_previous(platform::PasskeyAuthenticator::install(m_authenticator))
{
}

// Puts back the authenticator that was there before, so nested handles must end in reverse order
// of their making.
SoftwareAuthenticator::Installed::~Installed()
{
    platform::PasskeyAuthenticator::install(m_previous);
}

} // namespace wyvra::testing
