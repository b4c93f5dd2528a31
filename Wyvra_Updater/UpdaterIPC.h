#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

// The job file the application leaves beside the updater and the result file the updater answers
// with, both in the hand-off folder (Wyvra/Updater, the folder of the running updater).
namespace wyvra::updater::UpdaterIPC {

inline constexpr auto jobFileName = "pending-update.plist";
inline constexpr auto resultFileName = "update-result.plist";

struct Job {
    QString token;
    QDateTime createdAt;
    QString dmgPath;         // the staged package, inside this user's Wyvra/Updates
    QString expectedSHA256;  // lower case
    QString targetBundlePath;
    QString expectedVersion;
    QString expectedBuild;   // may be empty
    bool relaunch = true;
    QString signature;       // the release key's signature over version, build and SHA-256
};

struct Result {
    bool ok = false;
    QString version;
    QString build;
    QString failureReason;
    bool rejected = false;
};

// The folder of the running program (/proc/self/exe), where both files lie.
QString handOffFolder();

// The job's keys and types; nothing when a required one is missing or of another type.
std::optional<Job> parseJob(const QVariantMap& content);
// Reads and deletes the job file of `folder`. Nothing when it cannot be read (then it stays), is
// over 1 MiB, is no property-list dictionary, misses a key, or names a package outside this
// user's staging folder (`folder`/../Updates).
std::optional<Job> readJob(const QString& folder);
// Replaces the result file atomically; a failure is ignored.
void writeResult(const QString& folder, const Result& result);

// 600 s or more since the job was written; a job dated in the future is fresh.
bool isStale(const Job& job, const QDateTime& now);

} // namespace wyvra::updater::UpdaterIPC
