/*
 * Lists FIDO2 keys and runs passkey ceremonies on them through libfido2. Each ceremony opens the
 * device, fills a libfido2 object step by step, makes the blocking call through running(), copies
 * the results out, then frees the object and closes the device. running() and cancel() share
 * m_running and m_cancelled under m_mutex, which is how another thread can interrupt a waiting
 * key. Library codes become statuses in statusOfFidoCode(), and an assertion's authenticator data
 * passes through unwrapCborByteString().
 */
#include "platform/fido/SecurityKeys.h"

#include "platform/log/Log.h"

#include <fido.h>

#include <QtEndian>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

// The most keys one listing can return. Allocation, manifest call and free must all use the same
// number.
constexpr std::size_t manifestCapacity = 64;

QByteArray bytesOf(const unsigned char* data, std::size_t length)
{
    // Copies the bytes, because the pointers belong to libfido2 objects that are freed before the
    // result is returned. Null becomes an empty array, which the ceremonies use to detect missing
    // fields.
    return data ? QByteArray(reinterpret_cast<const char*>(data), qsizetype(length)) : QByteArray();
}

const unsigned char* unsignedData(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

QList<SecurityKey> manifestKeys()
{
    QList<SecurityKey> keys;
    fido_dev_info_t* list = fido_dev_info_new(manifestCapacity);
    if (!list)
        return keys;
    std::size_t found = 0;
    if (fido_dev_info_manifest(list, manifestCapacity, &found) == FIDO_OK) {
        for (std::size_t i = 0; i < found; ++i) {
            const fido_dev_info_t* info = fido_dev_info_ptr(list, i);
            const QString path = QString::fromUtf8(fido_dev_info_path(info));
            const char* product = fido_dev_info_product_string(info);
            keys.append(SecurityKey{path, path.startsWith(u"nfc:"_s) ? u"nfc"_s : u"usb"_s,
                                    product ? QString::fromUtf8(product) : QString()});
        }
    }
    fido_dev_info_free(&list, manifestCapacity);
    return keys;
}

class SecurityKeyAuthenticator final : public PasskeyAuthenticator {
public:
    explicit SecurityKeyAuthenticator(SecurityKeyTransport transport)
        : m_transport(std::move(transport))
    {
        // fido_init runs once per process, however many authenticators are made.
        static std::once_flag initialised;
        std::call_once(initialised, [] { fido_init(0); });
    }

    QList<SecurityKey> keys() override { return m_transport.keys ? m_transport.keys() : manifestKeys(); }

    std::optional<KeyAbilities> open(const SecurityKey& key) override
    {
        fido_dev_t* device = openDevice(key);
        if (!device)
            return std::nullopt;
        // Read while the device is open; it is closed again before returning, so no handle is kept
        // between this and the ceremony, which opens the key anew.
        KeyAbilities abilities{fido_dev_has_uv(device), fido_dev_has_pin(device)};
        closeDevice(device);
        return abilities;
    }

    MadeCredential makeCredential(const SecurityKey& key, const CredentialRequest& request) override
    {
        MadeCredential made;
        fido_dev_t* device = openDevice(key);
        if (!device) {
            made.status = AuthenticatorStatus::openFailed;
            return made;
        }
        fido_cred_t* credential = fido_cred_new();
        const QByteArray rpId = request.rpId.toUtf8();
        const QByteArray userName = request.userName.toUtf8();
        // The first failing step leaves its code here and every later step is skipped, including
        // the call to the key. Control still reaches the cleanup at the end.
        int code = fido_cred_set_type(credential, COSE_ES256);
        if (code == FIDO_OK)
            code = fido_cred_set_clientdata_hash(credential, unsignedData(request.clientDataHash), std::size_t(request.clientDataHash.size()));
        if (code == FIDO_OK)
            code = fido_cred_set_rp(credential, rpId.constData(), nullptr);
        if (code == FIDO_OK)
            code = fido_cred_set_user(credential, unsignedData(request.userID), std::size_t(request.userID.size()),
                                      userName.constData(), userName.constData(), nullptr);
        if (code == FIDO_OK)
            code = fido_cred_set_rk(credential, FIDO_OPT_TRUE);
        // With a PIN the key proves the user by the PIN; without one, by its own check.
        if (code == FIDO_OK && !request.pin)
            code = fido_cred_set_uv(credential, FIDO_OPT_TRUE);
        for (const QByteArray& id : request.excluded) {
            if (code == FIDO_OK)
                code = fido_cred_exclude(credential, unsignedData(id), std::size_t(id.size()));
        }
        if (code == FIDO_OK) {
            // The array must outlive the blocking call that reads it. No PIN is passed as null,
            // which differs from a PIN that is an empty string.
            const QByteArray pin = request.pin.value_or(QString()).toUtf8();
            code = running(device, [&] { return fido_dev_make_cred(device, credential, request.pin ? pin.constData() : nullptr); });
        }
        made.code = code;
        made.status = statusOfFidoCode(code);
        if (code == FIDO_OK) {
            made.credentialID = bytesOf(fido_cred_id_ptr(credential), fido_cred_id_len(credential));
            made.authenticatorData = bytesOf(fido_cred_authdata_raw_ptr(credential), fido_cred_authdata_raw_len(credential));
            // A success lacking either field is reported as failed, while made.code stays FIDO_OK.
            if (made.credentialID.isEmpty() || made.authenticatorData.isEmpty())
                made.status = AuthenticatorStatus::failed;
        }
        fido_cred_free(&credential);
        closeDevice(device);
        return made;
    }

    MadeAssertion getAssertion(const SecurityKey& key, const AssertionRequest& request) override
    {
        MadeAssertion made;
        fido_dev_t* device = openDevice(key);
        if (!device) {
            made.status = AuthenticatorStatus::openFailed;
            return made;
        }
        fido_assert_t* assertion = fido_assert_new();
        const QByteArray rpId = request.rpId.toUtf8();
        int code = fido_assert_set_rp(assertion, rpId.constData());
        if (code == FIDO_OK)
            code = fido_assert_set_clientdata_hash(assertion, unsignedData(request.clientDataHash), std::size_t(request.clientDataHash.size()));
        if (code == FIDO_OK)
            code = fido_assert_set_up(assertion, FIDO_OPT_TRUE);
        // As in makeCredential(), the key's own user check is requested only when no PIN is given.
        if (code == FIDO_OK && !request.pin)
            code = fido_assert_set_uv(assertion, FIDO_OPT_TRUE);
        for (const QByteArray& id : request.allowed) {
            if (code == FIDO_OK)
                code = fido_assert_allow_cred(assertion, unsignedData(id), std::size_t(id.size()));
        }
        if (code == FIDO_OK) {
            const QByteArray pin = request.pin.value_or(QString()).toUtf8();
            code = running(device, [&] { return fido_dev_get_assert(device, assertion, request.pin ? pin.constData() : nullptr); });
        }
        made.code = code;
        made.status = statusOfFidoCode(code);
        // Only the assertion at index 0 is read, even if the key returned several.
        if (code == FIDO_OK && fido_assert_count(assertion) > 0) {
            made.credentialID = bytesOf(fido_assert_id_ptr(assertion, 0), fido_assert_id_len(assertion, 0));
            // Data that doesn't unwrap becomes empty and so ends as failed below.
            const std::optional<QByteArray> data =
                unwrapCborByteString(bytesOf(fido_assert_authdata_ptr(assertion, 0), fido_assert_authdata_len(assertion, 0)));
            made.authenticatorData = data.value_or(QByteArray());
            made.signature = bytesOf(fido_assert_sig_ptr(assertion, 0), fido_assert_sig_len(assertion, 0));
            made.userHandle = bytesOf(fido_assert_user_id_ptr(assertion, 0), fido_assert_user_id_len(assertion, 0));
            if (made.authenticatorData.isEmpty() || made.signature.isEmpty())
                made.status = AuthenticatorStatus::failed;
        } else if (code == FIDO_OK) {
            // The call succeeded but brought no assertion.
            made.status = AuthenticatorStatus::noCredentials;
        }
        fido_assert_free(&assertion);
        closeDevice(device);
        return made;
    }

    void cancel() override
    {
        // Holding the lock across fido_dev_cancel keeps running() from clearing m_running, and so
        // the ceremony from closing the device, until the cancel has been sent. With no call
        // running, the flag alone remains and running() picks it up.
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        if (m_running)
            fido_dev_cancel(m_running);
    }

private:
    // Returns an open device that the caller must pass to closeDevice(), or null, in which case
    // the device has already been freed. Custom I/O functions have to be set before opening, since
    // opening already talks through them.
    fido_dev_t* openDevice(const SecurityKey& key)
    {
        fido_dev_t* device = fido_dev_new();
        if (!device)
            return nullptr;
        if (m_transport.io && fido_dev_set_io_functions(device, m_transport.io) != FIDO_OK) {
            fido_dev_free(&device);
            return nullptr;
        }
        const int code = fido_dev_open(device, key.path.toUtf8().constData());
        if (code != FIDO_OK) {
            log::error(log::passkeys(), u"[SecurityKeys] could not open %1 (%2)"_s.arg(key.product.isEmpty() ? key.transport : key.product).arg(code));
            fido_dev_free(&device);
            return nullptr;
        }
        return device;
    }

    static void closeDevice(fido_dev_t* device)
    {
        fido_dev_close(device);
        fido_dev_free(&device);
    }

    // Runs one blocking call on `device`, which cancel() can interrupt meanwhile.
    template <typename Call>
    int running(fido_dev_t* device, Call call)
    {
        {
            // Checking the flag and publishing the device under one lock leaves no gap: a cancel()
            // comes either before, and is seen here, or after, and finds m_running set.
            std::lock_guard lock(m_mutex);
            if (m_cancelled) {
                m_cancelled = false;
                return FIDO_ERR_KEEPALIVE_CANCEL;
            }
            m_running = device;
        }
        // Runs without the lock, otherwise cancel() would wait until the key had answered.
        const int code = call();
        std::lock_guard lock(m_mutex);
        m_running = nullptr;
        // Clears the flag so that it can't end the next call. A cancel that came too late keeps
        // the successful result; with any error code, the outcome is reported as cancelled.
        const bool cancelled = std::exchange(m_cancelled, false);
        return cancelled && code != FIDO_OK ? FIDO_ERR_KEEPALIVE_CANCEL : code;
    }

    SecurityKeyTransport m_transport;
    std::mutex m_mutex;
    // Set only while a blocking call is in progress; not an owning pointer.
    fido_dev_t* m_running = nullptr;
    bool m_cancelled = false;
};

} // namespace

AuthenticatorStatus statusOfFidoCode(int code)
{
    switch (code) {
    case FIDO_OK:
        return AuthenticatorStatus::ok;
    case FIDO_ERR_KEEPALIVE_CANCEL:
    case FIDO_ERR_OPERATION_DENIED:
    case FIDO_ERR_NOT_ALLOWED:
        return AuthenticatorStatus::cancelled;
    case FIDO_ERR_USER_ACTION_TIMEOUT:
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_TIMEOUT:
        return AuthenticatorStatus::timedOut;
    case FIDO_ERR_CREDENTIAL_EXCLUDED:
        return AuthenticatorStatus::excluded;
    case FIDO_ERR_PIN_INVALID:
    case FIDO_ERR_PIN_AUTH_INVALID:
    // A failed or blocked built-in check shares the PIN statuses, so pinInvalid and pinBlocked can
    // occur without a PIN having been sent.
    case FIDO_ERR_UV_INVALID:
        return AuthenticatorStatus::pinInvalid;
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED:
    case FIDO_ERR_UV_BLOCKED:
        return AuthenticatorStatus::pinBlocked;
    case FIDO_ERR_PIN_NOT_SET:
    case FIDO_ERR_PIN_REQUIRED:
    case FIDO_ERR_UNSUPPORTED_OPTION:
        return AuthenticatorStatus::noVerification;
    case FIDO_ERR_NO_CREDENTIALS:
        return AuthenticatorStatus::noCredentials;
    default:
        return AuthenticatorStatus::failed;
    }
}

std::optional<QByteArray> unwrapCborByteString(const QByteArray& wrapped)
{
    // The top three bits of the first byte are the CBOR major type, and 2 means byte string: 0x58
    // >> 5 is 2.
    if (wrapped.isEmpty() || (quint8(wrapped[0]) >> 5) != 2)
        return std::nullopt;
    const quint8 info = quint8(wrapped[0]) & 0x1f;
    qsizetype header = 1;
    quint64 length = 0;
    // Short lengths sit in the first byte itself: 0x43 announces 3 bytes after a one-byte header.
    if (info < 24) {
        length = info;
    } else if (info <= 27) {
        // Values 24 to 27 mean that 1, 2, 4 or 8 big-endian length bytes follow. For 0x58 0x25 the
        // width is 1, the length 37 and the header 2, so the whole input must be 39 bytes.
        const qsizetype width = qsizetype(1) << (info - 24);
        if (wrapped.size() < 1 + width)
            return std::nullopt;
        for (qsizetype i = 0; i < width; ++i)
            length = (length << 8) | quint8(wrapped[1 + i]);
        header += width;
    } else {
        return std::nullopt; // indefinite or reserved lengths: not what the library writes
    }
    // Refuses both truncated input and trailing bytes. Comparing as unsigned 64-bit keeps a huge
    // eight-byte length from turning negative.
    if (quint64(wrapped.size() - header) != length)
        return std::nullopt;
    return wrapped.mid(header);
}

std::shared_ptr<PasskeyAuthenticator> makeSecurityKeyAuthenticator(SecurityKeyTransport transport)
{
    // With a default-constructed transport, keys come from the manifest and libfido2 keeps its own
    // I/O.
    return std::make_shared<SecurityKeyAuthenticator>(std::move(transport));
}

} // namespace wyvra::platform
