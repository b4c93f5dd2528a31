#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace wyvra {

// A newer build of Wyvra that the manifest offers.
struct UpdateRelease {
    QString version;                 // never empty
    std::optional<QString> build;    // may be empty
    QStringList notes;
    std::optional<QString> sha256;   // of the package, hexadecimal as the manifest gave it
    std::optional<qint64> sizeBytes;
    QUrl url;
    // Base64 Ed25519 over version, build and SHA-256 (UpdateRules::signedText).
    std::optional<QString> signature;

    // "1.4 (120)", or the version alone without a build.
    QString displayVersion() const;

    friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

// What the updater reported about the last hand-off.
struct UpdateOutcome {
    bool ok = false;
    QString version;
    QStringList notes;
    std::optional<QString> failureReason;
    bool rejected = false; // the updater refused the package as not genuine

    friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};

// The menu command's result, shown as an alert.
struct MenuCheckNotice {
    enum class Kind { failed, upToDate, cannotInstall };
    Kind kind = Kind::upToDate;
    QString message; // failed and cannotInstall: the sentence

    friend bool operator==(const MenuCheckNotice&, const MenuCheckNotice&) = default;
};

// Where the update flow stands, with the data of its case.
struct UpdatePhase {
    enum class Kind { available, downloading, readyToInstall, waitingToInstall, installing, failed, idle, checking,
                      upToDate, verifying };
    Kind kind = Kind::idle;
    QString message;                      // failed: the sentence shown to the user
    std::optional<UpdateRelease> release; // available, readyToInstall, waitingToInstall, installing
    std::optional<double> fraction;       // downloading, once the size is known
    QString file;                         // readyToInstall: the staged package

    static UpdatePhase available(UpdateRelease release) { return {Kind::available, {}, std::move(release), {}, {}}; }
    static UpdatePhase downloading(std::optional<double> fraction = {}) { return {Kind::downloading, {}, {}, fraction, {}}; }
    static UpdatePhase readyToInstall(UpdateRelease release, QString file)
    {
        return {Kind::readyToInstall, {}, std::move(release), {}, std::move(file)};
    }
    static UpdatePhase waitingToInstall(UpdateRelease release) { return {Kind::waitingToInstall, {}, std::move(release), {}, {}}; }
    static UpdatePhase installing(UpdateRelease release) { return {Kind::installing, {}, std::move(release), {}, {}}; }
    static UpdatePhase failed(QString message) { return {Kind::failed, std::move(message), {}, {}, {}}; }
    static UpdatePhase of(Kind kind) { return {kind, {}, {}, {}, {}}; }

    friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

} // namespace wyvra
