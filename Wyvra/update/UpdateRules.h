#pragma once

#include "Wyvra/update/UpdateRecords.h"
#include "platform/json/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace wyvra {

// The update manifest at /download/linux/latest on the web host. Other keys are ignored.
struct UpdateManifest {
    bool available = false;
    QString url;
    std::optional<qint64> size;
    std::optional<QString> version;
    std::optional<QString> build;
    std::optional<QString> minimumSystemVersion; // the lowest GNU C library version
    std::optional<QStringList> notes;
    std::optional<QString> sha256;
    std::optional<QString> publishedAt;
    std::optional<QString> signature;

    static constexpr auto jsonFields = std::tuple{
        json::field("available", &UpdateManifest::available),
        json::field("url", &UpdateManifest::url),
        json::field("size", &UpdateManifest::size),
        json::field("version", &UpdateManifest::version),
        json::field("build", &UpdateManifest::build),
        json::field("minimumSystemVersion", &UpdateManifest::minimumSystemVersion),
        json::field("notes", &UpdateManifest::notes),
        json::field("sha256", &UpdateManifest::sha256),
        json::field("publishedAt", &UpdateManifest::publishedAt),
        json::field("signature", &UpdateManifest::signature)};
};

// The self-update's rules that need no state: versions, trust, names.
namespace UpdateRules {

inline constexpr auto manifestPath = "/download/linux/latest";
// The longest manifest read; a longer answer is no manifest.
inline constexpr qint64 maxManifestBytes = 1 << 20;
// The largest package downloaded, whatever size the manifest names.
inline constexpr qint64 maxPackageBytes = qint64(1) << 30;

// The lock file beside the program folder that a run of the updater holds from start to end (the
// updater names it alike): ".<folder name>.update-lock".
QString updateLockPath(const QString& programFolder);

// -1, 0 or 1 for a against b. Pieces between dots, blanks around each trimmed, compare by their
// number: what precedes the first ASCII digit is dropped ("v2.0" is 2.0, newer than 1.9); anything
// after the digits makes a pre-release of that number (2.0b1 is older than 2.0 and newer than 1.9;
// b1 before b2). Only ASCII digits count. A missing piece counts as 0 (1.2 equals 1.2.0).
int compareVersions(QStringView a, QStringView b);

// https on the web host or one of its subdomains; plain http only where the web host itself is
// http on a loopback address, and then only on that very host.
bool isTrustedDownloadURL(const QUrl& url, const QUrl& webHost);

// "1.4 (120)", "1.4 ()" without a build.
QString releaseLabel(const UpdateRelease& release);
// The label, a blank and the SHA-256 lower-cased.
QString releaseIdentity(const QString& version, const std::optional<QString>& build,
                        const std::optional<QString>& sha256);

// What the release key signs: "wyvra-update\n" version "\n" build "\n" sha256 "\n", the SHA-256
// lower-cased and an absent build empty.
QByteArray signedText(const QString& version, const QString& build, const QString& sha256);
// The release names a SHA-256 and carries a signature over it that `publicKey` verifies.
bool isSigned(const UpdateRelease& release, QStringView publicKey);

// "Wyvra-<version's letters, digits, '.', '-', '_'>.tar.xz", "Wyvra-update.tar.xz" when nothing is left.
QString stagedFileName(const QString& version);
inline constexpr auto stagedSuffix = ".tar.xz";

// The running GNU C library's version ("2.36").
QString systemVersion();

} // namespace UpdateRules
} // namespace wyvra
