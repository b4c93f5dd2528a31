#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace wyvra::testing {

// The key pair that signs the updates of the fake web host. Derived from a fixed seed, so the
// running program can be built to trust it (-DWYVRA_UPDATE_PUBLIC_KEY=<publicKey()>); it is a test
// key that anybody can rebuild and never the release key.
namespace TestUpdateKey {

// Standard Base64 of the public key.
QString publicKey();
// Standard Base64 of the detached Ed25519 signature of `data`.
QString sign(const QByteArray& data);
// Lower-case hexadecimal SHA-256.
QString sha256(const QByteArray& data);

// A manifest that offers `package` as version/build at `url`, signed over version, build and
// SHA-256 as the application checks it.
QJsonObject manifest(const QByteArray& package, const QString& version, const QString& build, const QUrl& url);

} // namespace TestUpdateKey
} // namespace wyvra::testing
