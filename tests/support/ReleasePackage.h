#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>

// Program folders and their packages as a release makes them: release.json lists every file
// (path, SHA-256, mode) and link (path, target) with the version and build, release.json.sig
// signs it, and the package is a tar.xz of the folder's content.
namespace wyvra::testing::ReleasePackage {

// Standard Base64 of the detached Ed25519 signature of the bytes.
using Signer = std::function<QString(const QByteArray&)>;

// Writes release.json for what the folder holds now and its signature.
void signFolder(const QString& folder, const QString& version, const QString& build, const Signer& sign);
// A tar.xz of the folder's content, entries relative to it; false when it cannot be written.
bool pack(const QString& folder, const QString& package);
// The manifest that offers the package as version/build at `url`, signed over version, build and
// the package's SHA-256.
QJsonObject manifest(const QString& package, const QString& version, const QString& build, const QUrl& url,
                     const Signer& sign);

} // namespace wyvra::testing::ReleasePackage
