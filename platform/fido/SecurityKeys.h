#pragma once

#include "platform/fido/PasskeyAuthenticator.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

struct fido_dev_io;

// FIDO2 security keys through libfido2: keys from the library's manifest (hidraw, NFC readers),
// one key open per ceremony, the running call cancelled with fido_dev_cancel.
namespace wyvra::platform {

// The library's own code of a failed call, as an authenticator status.
AuthenticatorStatus statusOfFidoCode(int code);

// The bytes inside one CBOR byte string (libfido2 1.12 hands an assertion's authenticator data
// wrapped in one); nothing when `wrapped` is not exactly one byte string.
std::optional<QByteArray> unwrapCborByteString(const QByteArray& wrapped);

// For tests of this layer without hardware: the keys to list in place of the manifest, and the
// I/O functions every opened key talks through (libfido2's own hook, fido_dev_set_io_functions).
struct SecurityKeyTransport {
    std::function<QList<SecurityKey>()> keys;
    const fido_dev_io* io = nullptr;
};
std::shared_ptr<PasskeyAuthenticator> makeSecurityKeyAuthenticator(SecurityKeyTransport transport);

} // namespace wyvra::platform
