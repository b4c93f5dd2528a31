// The install preflight, the hand-off to wyvra-updater, the watch over it and its result.
#include "Wyvra/update/MacUpdateService.h"

#include "Wyvra/update/PropertyListXml.h"
#include "Wyvra/update/UpdateKeys.h"
#include "Wyvra/update/UpdateRules.h"
#include "Wyvra/update/UpdateTexts.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/Folders.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "shared/SecurityRules.h"

#include <QCoro/QCoroTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using HandOffPhase = UpdatePhase::Kind;

// Posted before the updater starts, so that open editors save (the shell's notification name).
constexpr auto flushStateNotification = "WyvraWillTerminateFlushState";

// Any failure of the call counts as "no", a missing path included, so installPreflight refuses a
// folder it can't ask about.
bool writableByThisUser(const QString& path)
{
    // The effective user and its capabilities, as the updater that writes there will have them.
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

// A failed statvfs gives false, the opposite of writableByThisUser: an unreadable mount is not
// reported as read-only here, and the writability test that follows in installPreflight still has
// its say.
bool onReadOnlyMount(const QString& path)
{
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(path).constData(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// The package lies directly in the staging folder: the job never names anything else.
bool isStagedPackage(const QString& file, const std::optional<QString>& staging)
{
    if (!staging)
        return false;
    // Both sides are canonical, so a staging folder reached through a symbolic link still matches.
    // The parent must be equal, not merely a prefix: a package at staging/a/x has the parent
    // staging/a and is refused. The link test comes first because canonicalPath() would follow a
    // link to its target's folder.
    const QFileInfo package(file);
    return package.isFile() && !package.isSymLink()
           && package.canonicalPath() == QFileInfo(*staging).canonicalFilePath();
}

// A run of the updater holds the program folder's lock from start to end.
bool updaterRunHolds(const QString& programFolder)
{
    // The lock path is derived from the canonical folder, so two spellings of the same folder lead
    // to the same lock.
    const QString lock = UpdateRules::updateLockPath(QFileInfo(programFolder).canonicalFilePath());
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // No lock file, or a link in its place (O_NOFOLLOW), reads as "no run is active".
    if (fd < 0)
        return false;
    // The lock is tried, not waited for. Another holder makes flock fail with EWOULDBLOCK; other
    // errors do not count as held. If the try succeeds, this process owns the lock until the close
    // below, so the descriptor must not be kept open or the updater would find it taken.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // lets go at once when it was free
    return held;
}

void logAbandoned(const QString& reason)
{
    log::info(log::core(), u"[MacUpdateService] silent install abandoned: "_s + reason);
}

} // namespace

// ---- Preflight

std::optional<QString> MacUpdateService::installPreflight() const
{
    // The first reason that applies wins, and nullopt means nothing stands in the way. The
    // prefixes below end in a slash, so /mnt/apps/wyvra matches while /mntdata/wyvra does not.
    const QString folder = programFolder();
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    if (!qEnvironmentVariableIsEmpty("APPIMAGE") || resolved.startsWith(u"/tmp/.mount_"_s) || onReadOnlyMount(resolved))
        return UpdateTexts::fromDiskImage();
    for (const auto removable : {u"/media/", u"/run/media/", u"/mnt/"}) {
        if (resolved.startsWith(QStringView(removable)))
            return UpdateTexts::fromMountedVolume();
    }
    // The updater replaces the whole folder, so it must be able to write the folder's parent.
    const QFileInfo unresolved(folder);
    if (!writableByThisUser(unresolved.absolutePath()) || !writableByThisUser(unresolved.absoluteFilePath()))
        return UpdateTexts::folderNotWritable();
    if (!updaterInFolder())
        return UpdateTexts::updaterMissing();
    return std::nullopt;
}

// Does the full check on disk at each call: the updater must be an executable file, and
// release.json must verify against its signature with the public key. At most 4 << 20 = 4,194,304
// bytes of release.json and 256 bytes of the signature are read, and the signature is trimmed so
// that a final newline doesn't spoil it.
bool MacUpdateService::updaterInFolder() const
{
    const QString folder = programFolder();
    const QFileInfo updater(folder + u'/' + QString::fromLatin1(updaterProgramName));
    QFile release(folder + u"/release.json"_s);
    QFile signature(folder + u"/release.json.sig"_s);
    const bool signedFolder = release.open(QIODevice::ReadOnly) && signature.open(QIODevice::ReadOnly)
                              && SecurityRules::verifyUpdateSignature(
                                  release.read(4 << 20), QString::fromLatin1(signature.read(256).trimmed()), publicKey());
    return !publicKey().isEmpty() && updater.isFile() && updater.isExecutable() && signedFolder;
}

// Remembers the first answer, a "no" as much as a "yes", because the settings section asks on each
// refresh and the check reads files and verifies a signature. installPreflight calls
// updaterInFolder directly and so sees the present state of the disk.
bool MacUpdateService::hasUpdater()
{
    if (!m_hasUpdater)
        m_hasUpdater = updaterInFolder();
    return *m_hasUpdater;
}

// ---- Hand-off

std::optional<QString> MacUpdateService::handOffFolder() const
{
    const auto support = platform::Folders::applicationSupport();
    if (!support)
        return std::nullopt;
    return *support + u"/Wyvra/Updater"_s;
}

// Empties the hand-off folder first, which drops an earlier job and result and makes room for the
// copy, since QFile::copy refuses to overwrite. Call it only after updaterRunHolds has said no, or
// the files of a running updater would be deleted. nullopt means no usable copy was made.
std::optional<QString> MacUpdateService::stageUpdaterCopy(const QString& updater) const
{
    const auto folder = handOffFolder();
    if (!folder)
        return std::nullopt;
    QDir(*folder).removeRecursively();
    if (!QDir().mkpath(*folder)
        || !QFile::setPermissions(*folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return std::nullopt;
    const QString copy = *folder + u'/' + QFileInfo(updater).fileName();
    // Owner-only and without set-user-id bits: the copy runs as this user and nobody else.
    if (!QFile::copy(updater, copy)
        || !QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return std::nullopt;
    return copy;
}

// Reports through the phase, not a return value: readyToInstall when the hand-off could not be
// made, installing once the watch has begun. openDiskImage relies on this. The checks run before
// anything is deleted, and the job is complete on disk before the updater starts.
void MacUpdateService::writeJobAndLaunch(const Release& release, const QString& file)
{
    const QString folder = programFolder();
    const QString updater = folder + u'/' + QString::fromLatin1(updaterProgramName);
    const QFileInfo updaterInfo(updater);
    // The job names only a signed release, a package in the staging folder and the folder this
    // program runs from.
    if (!updaterInfo.isFile() || !updaterInfo.isExecutable() || !UpdateRules::isSigned(release, publicKey())
        || !isStagedPackage(file, stagingFolder())) {
        setPhase(Phase::readyToInstall(release, file));
        return;
    }
    // A run the watcher gave up on may still be installing: its folder (its program, its result
    // to come) stays as it is, no second run is started, and the watch goes on for that run.
    if (updaterRunHolds(folder)) {
        log::info(log::core(), u"[MacUpdateService] an updater run still holds the program folder; waiting for it"_s);
        setPhase(Phase::installing(release));
        // The empty job path names no file, so in waitForUpdater the pick-up limit cannot end this
        // watch; a failed result or the finish limit can.
        watchHandOff(release, file, QString());
        return;
    }
    const auto copy = stageUpdaterCopy(updater);
    if (!copy) {
        setPhase(Phase::readyToInstall(release, file));
        return;
    }
    const QString job = QFileInfo(*copy).absolutePath() + u'/' + QString::fromLatin1(jobFileName);

    // Kept for readOutcome, which takes the notes and the checksum from here and not from the
    // updater's result. They are stored before the launch, so even a very quick result finds them.
    const auto store = defaults();
    store->setStringArray(QString::fromLatin1(UpdateKeys::pendingNotes), release.notes);
    store->setString(QString::fromLatin1(UpdateKeys::silentAttempt), UpdateRules::releaseLabel(release));
    store->setString(QString::fromLatin1(UpdateKeys::handedOffSha), release.sha256.value_or(QString()));
    store->remove(QString::fromLatin1(UpdateKeys::job));

    const QVariantMap content{
        {u"token"_s, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {u"createdAt"_s, double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0},
        {u"dmgPath"_s, QFileInfo(file).canonicalFilePath()},
        {u"expectedSHA256"_s, release.sha256.value_or(QString()).toLower()},
        {u"targetBundlePath"_s, QFileInfo(folder).canonicalFilePath()},
        {u"expectedVersion"_s, release.version},
        {u"expectedBuild"_s, release.build.value_or(QString())},
        {u"relaunch"_s, true},
        {u"signature"_s, release.signature.value_or(QString())},
    };
    const auto bytes = PropertyListXml::write(content);
    // QSaveFile writes to a temporary file and renames it on commit, so the job appears under its
    // name whole or not at all. A short write counts as a failure too.
    QSaveFile out(job);
    if (!bytes || !out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size() || !out.commit()) {
        setPhase(Phase::readyToInstall(release, file));
        return;
    }
    QFile::setPermissions(job, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    platform::NotificationCenter::shared().post(QString::fromLatin1(flushStateNotification));
    store->synchronize();
    // The phase comes before the watch because the watcher ends as soon as it sees another phase,
    // and both come before the start because updaterLaunchRefused acts on the phase only while it
    // is installing.
    setPhase(Phase::installing(release));
    watchHandOff(release, file, job);

    // Started directly, never through a shell or a privilege helper.
    const bool started = m_environment.startDetached ? m_environment.startDetached(*copy) : [&] {
        QProcess process;
        process.setProgram(*copy);
        process.setWorkingDirectory(QFileInfo(*copy).absolutePath());
        return process.startDetached();
    }();
    if (!started)
        updaterLaunchRefused(release, file, job);
}

// Undoes the hand-off when no process came up. Removing the job keeps it from being found later.
// Once the phase has left installing, something else has taken over and the phase is left alone.
// If the package is gone, the release is offered for download again.
void MacUpdateService::updaterLaunchRefused(const Release& release, const QString& file, const QString& job)
{
    logAbandoned(u"the updater could not be started"_s);
    QFile::remove(job);
    if (m_phase.kind != HandOffPhase::installing)
        return;
    setPhase(QFileInfo::exists(file) ? Phase::readyToInstall(release, file) : Phase::available(release));
    setShowUpdateSheet(true);
}

void MacUpdateService::openDiskImage(const QString& file)
{
    // Installing by hand is the same hand-off, where this installation can run the updater.
    if (m_phase.kind == HandOffPhase::readyToInstall && m_phase.release && m_phase.file == file
        && !preflightReason()) {
        writeJobAndLaunch(*m_phase.release, file);
        if (m_phase.kind == HandOffPhase::installing)
            return;
        // The hand-off could not be made: the package is shown, so the click still installs by hand.
    }
    // Opens the staging folder, not the package itself. Success leaves the phase as it is; a
    // missing folder or a refused open ends in failed.
    const auto folder = stagingFolder();
    const bool opened = folder && (m_environment.openFile ? m_environment.openFile(*folder)
                                                          : QDesktopServices::openUrl(QUrl::fromLocalFile(*folder)));
    if (!opened)
        setPhase(Phase::failed(UpdateTexts::cannotOpen()));
}

// ---- Watching the updater

void MacUpdateService::watchHandOff(const Release& release, const QString& file, const QString& job)
{
    // Both time limits count from this moment, also when the watch takes up a run that began
    // earlier.
    waitForUpdater(release, file, job, platform::Clock::now());
}

// The arguments are taken by value because the coroutine outlives the call: references would
// dangle after the first pause.
QCoro::Task<void> MacUpdateService::waitForUpdater(Release release, QString file, QString job, QDateTime handedOffAt)
{
    // Holds the service weakly: the watcher never keeps it, and ends when it is gone.
    QPointer<MacUpdateService> self(this);
    std::shared_ptr<bool> alive = m_alive;
    // Copied into the coroutine, since the service and its environment may be destroyed during a
    // pause. For the same reason no member is touched after a pause until the check below has
    // passed.
    auto pause = m_environment.sleep;
    for (;;) {
        if (pause)
            co_await pause(watchTick);
        else
            co_await QCoro::sleepFor(watchTick);
        if (!*alive || !self)
            co_return;
        if (self->m_phase.kind != HandOffPhase::installing)
            co_return;
        // The result is looked at before the clock, so a failure that arrives late is still
        // reported with its own reason and not as a timeout.
        if (const auto outcome = self->readOutcome(); outcome && !outcome->ok) {
            self->abandonSilentInstall(release, file, job, outcome->failureReason.value_or(u"the updater gave up"_s),
                                       outcome->rejected);
            co_return;
        }
        const qint64 elapsed = handedOffAt.msecsTo(platform::Clock::now());
        // A job file that still exists is taken as the sign that no updater has picked it up. Once
        // it is gone, only the longer wait below applies.
        if (QFileInfo::exists(job) && elapsed >= std::chrono::milliseconds(pickUpLimit).count()) {
            self->abandonSilentInstall(release, file, job, u"the updater never picked up the job"_s, false);
            co_return;
        }
        if (elapsed >= std::chrono::milliseconds(finishLimit).count()) {
            self->abandonSilentInstall(release, file, job, u"the updater didn't finish in time"_s, false);
            co_return;
        }
    }
}

void MacUpdateService::abandonSilentInstall(const Release& release, const QString& file, const QString& job,
                                            const QString& reason, bool rejected)
{
    logAbandoned(reason);
    QFile::remove(job);
    if (m_phase.kind != HandOffPhase::installing)
        return;
    // A rejected package is deleted, so the same file can't be offered again. After other failures
    // it is kept, and the user can try again without a new download.
    if (rejected) {
        QFile::remove(file);
        setPhase(Phase::failed(UpdateTexts::rejected()));
    } else {
        setPhase(QFileInfo::exists(file) ? Phase::readyToInstall(release, file) : Phase::available(release));
    }
    setShowUpdateSheet(true);
}

// ---- The result

std::optional<QVariantMap> MacUpdateService::readResultFile() const
{
    const auto folder = handOffFolder();
    if (!folder)
        return std::nullopt;
    QFile file(*folder + u'/' + QString::fromLatin1(resultFileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 1 << 20 = 1,048,576 bytes. Content that doesn't parse to a dictionary gives
    // nullopt, and the file is gone all the same.
    const QByteArray bytes = file.read(1 << 20);
    file.close();
    // Gone before its content is looked at, so a result is never read twice.
    QFile::remove(file.fileName());
    const auto value = PropertyListXml::read(bytes);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

// The second place a result may lie, tried when there is no readable result file. It is removed on
// reading, so it also counts once.
std::optional<QVariantMap> MacUpdateService::takeStoredOutcome() const
{
    const auto store = defaults();
    const auto stored = store->dictionary(QString::fromLatin1(UpdateKeys::result));
    if (!stored)
        return std::nullopt;
    store->remove(QString::fromLatin1(UpdateKeys::result));
    return stored;
}

// Consumes what it reads: the result and the pending notes are gone afterwards, whatever the
// outcome, and a second call finds nothing unless a new result has come.
std::optional<UpdateOutcome> MacUpdateService::readOutcome()
{
    auto result = readResultFile();
    if (!result)
        result = takeStoredOutcome();
    if (!result)
        return std::nullopt;
    const auto store = defaults();
    QStringList notes = store->stringArray(QString::fromLatin1(UpdateKeys::pendingNotes)).value_or(QStringList());
    store->remove(QString::fromLatin1(UpdateKeys::pendingNotes));

    // The types are strict: a value of another type counts as missing, so an "ok" holding the
    // string "true" is read as false, which means failure.
    const auto text = [&](const QString& key) -> std::optional<QString> {
        const QVariant value = result->value(key);
        return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    const auto flag = [&](const QString& key) {
        const QVariant value = result->value(key);
        return value.typeId() == QMetaType::Bool && value.toBool();
    };
    UpdateOutcome outcome;
    outcome.ok = flag(u"ok"_s);
    outcome.version = text(u"version"_s).value_or(QString());
    // An empty reason is dropped, so that the watcher's own wording takes its place in the log.
    if (const auto reason = text(u"failureReason"_s); reason && !reason->isEmpty())
        outcome.failureReason = reason;
    // Rejection counts only for a failed run. The build is recorded under an identity made from
    // the version, the build and the checksum stored at hand-off, as the result itself supplies no
    // checksum here.
    if (!outcome.ok && flag(u"rejected"_s)) {
        const auto sha = store->string(QString::fromLatin1(UpdateKeys::handedOffSha));
        store->setString(QString::fromLatin1(UpdateKeys::rejectedBuild),
                         UpdateRules::releaseIdentity(outcome.version, text(u"build"_s), sha));
        outcome.rejected = true;
    }
    if (outcome.ok)
        outcome.notes = notes;
    return outcome;
}

} // namespace wyvra
