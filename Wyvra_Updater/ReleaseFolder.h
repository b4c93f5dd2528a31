#pragma once

#include <QString>

#include <optional>

// A program folder as the maker signed it: release.json lists every file (path, SHA-256, mode) and
// link (path, target) with the version and build, and release.json.sig holds the release key's
// Ed25519 signature over release.json's bytes (strict standard Base64).
namespace wyvra::updater::ReleaseFolder {

inline constexpr auto listName = "release.json";
inline constexpr auto signatureName = "release.json.sig";

struct Release {
    QString version;
    QString build;
};

// The folder's release when its list verifies with `publicKey` and the tree holds exactly the
// listed files with their digests and links with their targets; nothing otherwise (also for an
// empty key).
std::optional<Release> verify(const QString& folder, const QString& publicKey);

// The release its signed list names, without looking at the files: enough to order versions once
// the folder has been verified.
std::optional<Release> signedRelease(const QString& folder, const QString& publicKey);

// Ed25519 over `data`; both Base64 texts strict and of the right length.
bool verifySignature(const QByteArray& data, const QString& signature, const QString& publicKey);
// "wyvra-update\n" version "\n" build "\n" SHA-256 lower-cased "\n": what the release key signs
// for a package.
QByteArray packageSignedText(const QString& version, const QString& build, const QString& sha256);

// Lower-case hexadecimal SHA-256 of a file read in 1 MiB pieces; nothing when it cannot be read.
std::optional<QString> sha256OfFile(const QString& path);

} // namespace wyvra::updater::ReleaseFolder
