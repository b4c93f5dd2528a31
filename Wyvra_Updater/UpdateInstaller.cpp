/*
 * Replaces an installed program folder with a signed package and reports how it went. run() drives
 * everything: install() checks, unpacks, stages and swaps, and throws an InstallError at the first
 * refusal; run() then writes the result, starts the program again if needed and calls cleanUp().
 * The members set on the way (stagingDir, privateCopyDir, m_previous, didSwap, dmgIsBad) tell the
 * later stages what exists and what may be deleted. The installed tree stays in place until one
 * atomic exchange, and m_guard.section is held around the exchange, the rollback, the result and
 * the relaunch.
 */
#include "Wyvra_Updater/UpdateInstaller.h"

#include "Wyvra_Updater/ArchiveExtract.h"
#include "Wyvra_Updater/ReleaseFolder.h"
#include "Wyvra_Updater/UpdaterLog.h"
#include "Wyvra_Updater/Versions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

using namespace Qt::StringLiterals;

namespace wyvra::updater {

namespace {

using Kind = InstallError::Kind;

// A fresh name for each unpacked, staged or set-aside folder, so the mkdir() or no-replace rename
// that follows doesn't meet an older one.
QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// True for a dangling link as well, since the name is taken even when its target is gone.
bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// isDir() follows links, so the link test comes first: a link is removed itself and the folder it
// points to keeps its contents.
void removeTree(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// A full disk or missing rights keep their own kind whatever the caller passes; `otherwise` and
// the system's description serve for the remaining errors.
InstallError localError(int error, Kind otherwise)
{
    switch (ArchiveExtract::kindOfError(error)) {
    case ArchiveExtract::Failure::Kind::noSpace: return InstallError{Kind::noSpace, {}, {}};
    case ArchiveExtract::Failure::Kind::notPermitted: return InstallError{Kind::notPermitted, {}, {}};
    case ArchiveExtract::Failure::Kind::badPackage: break;
    }
    return InstallError{otherwise, systemError(error), {}};
}

// Flushes a file or folder to the disk; errno set when it could not.
bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // close() may change errno, and the caller reports the value fsync() left.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

// One file's bytes and mode, flushed to the disk before it counts as copied.
bool copyFile(const QString& from, const QString& to, mode_t mode)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    // O_EXCL makes an existing file an error instead of overwriting it. The file stays private
    // with 0600 until its contents are complete.
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    bool ok = true;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t read = ::read(in, buffer.data(), size_t(buffer.size()));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            ok = read == 0;
            break;
        }
        // write() may take less than it was given: after 400,000 of 1,048,576 bytes the next call
        // starts at offset 400,000 with the remaining 648,576.
        for (ssize_t done = 0; ok && done < read;) {
            const ssize_t wrote = ::write(out, buffer.constData() + done, size_t(read - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            ok = wrote > 0;
            done += wrote;
        }
        if (!ok)
            break;
    }
    // fchmod() sets the exact mode, which the umask would have narrowed had it been passed to
    // open(). It precedes fsync() so that the flush covers it too.
    ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    const int error = errno;
    ::close(in);
    // A failed close() can be the first sign of a lost write, so it fails the copy, with its own
    // errno left for the caller.
    if (::close(out) != 0 && ok)
        return false;
    errno = error;
    return ok;
}

// Copies a verified tree file by file, keeping modes and links (never following them), and
// flushes every file and folder to the disk: after a power loss the copy is whole or not there.
std::optional<InstallError> copyTree(const QString& from, const QString& to)
{
    if (::mkdir(QFile::encodeName(to).constData(), 0755) != 0)
        return localError(errno, Kind::copyFailed);
    // Filled in the order of creation, a parent before its subfolders; walking it backwards at the
    // end flushes the inner folders first.
    QStringList folders{to};
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator hands out a folder before its contents, so the destination's parent exists by
    // the time a file or link is made in it.
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(from).relativeFilePath(source);
        const QString destination = to + u'/' + relative;
        struct stat info {};
        if (::lstat(QFile::encodeName(source).constData(), &info) != 0)
            return localError(errno, Kind::copyFailed);
        if (S_ISDIR(info.st_mode)) {
            if (::mkdir(QFile::encodeName(destination).constData(), info.st_mode & 0777) != 0)
                return localError(errno, Kind::copyFailed);
            folders << destination;
        } else if (S_ISLNK(info.st_mode)) {
            // The target is copied as text, so a relative link points to the same place within the
            // new tree. left(size) supplies the terminator readlink() leaves out.
            QByteArray link(4096, '\0');
            const ssize_t size = ::readlink(QFile::encodeName(source).constData(), link.data(), size_t(link.size()));
            if (size < 0 || ::symlink(link.left(size).constData(), QFile::encodeName(destination).constData()) != 0)
                return localError(errno, Kind::copyFailed);
        } else if (S_ISREG(info.st_mode)) {
            if (!copyFile(source, destination, info.st_mode & 0777))
                return localError(errno, Kind::copyFailed);
        } else {
            return InstallError{Kind::copyFailed, u"%1 isn't a file"_s.arg(relative), {}};
        }
    }
    // Each folder after what it holds, the top one last.
    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
        if (!syncPath(*folder, O_DIRECTORY))
            return localError(errno, Kind::copyFailed);
    }
    return std::nullopt;
}

// The build counts only between equal versions: 1.2 (35) is newer than 1.2 (34), while the same
// version and build is not.
bool isNewer(const ReleaseFolder::Release& offered, const ReleaseFolder::Release& installed)
{
    const int byVersion = Versions::compare(offered.version, installed.version);
    return byVersion > 0 || (byVersion == 0 && Versions::compare(offered.build, installed.build) > 0);
}

QString versionLabel(const ReleaseFolder::Release& release)
{
    return u"%1 (%2)"_s.arg(release.version, release.build);
}

} // namespace

// Swaps two names in one step, so there is no moment without a program folder at the target. Both
// must exist and lie on the same file system; errno tells why it failed.
bool exchangePaths(const QString& a, const QString& b)
{
    return ::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                     QFile::encodeName(b).constData(), RENAME_EXCHANGE)
           == 0;
}

// Fails with EEXIST when `to` is taken, where a plain rename() could replace an empty folder or a
// file.
bool renameNoReplace(const QString& from, const QString& to)
{
    return ::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                     QFile::encodeName(to).constData(), RENAME_NOREPLACE)
           == 0;
}

UpdateInstaller::UpdateInstaller(UpdaterIPC::Job job, InstallerSettings settings, RunGuard& guard)
    : m_job(std::move(job))
    , m_settings(std::move(settings))
    , m_guard(guard)
{
}

QString UpdateInstaller::parent() const
{
    return QFileInfo(target()).absolutePath();
}

// For /opt/wyvra this is /opt/wyvra.old, beside the target so that a rename can reach it.
QString UpdateInstaller::backup() const
{
    return parent() + u'/' + QFileInfo(target()).fileName() + u".old"_s;
}

// Names the stage about to begin, except for "swapped", which follows the exchange and is reported
// while m_guard.section is held.
void UpdateInstaller::step(const char* name)
{
    if (m_settings.onStep)
        m_settings.onStep(name);
}

QString UpdateInstaller::privateRoot() const
{
    const QString canonical = QFileInfo(m_settings.privateRoot).canonicalFilePath();
    // A root that can't be resolved is passed on as configured, and the later mkdir() in it
    // reports the actual error.
    return canonical.isEmpty() ? m_settings.privateRoot : canonical;
}

void UpdateInstaller::holdPrivateFolder(const QString& folder)
{
    // Held until the process ends: a later run sweeping the temporary folder leaves it alone.
    m_privateLock = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    // Failure is only logged: the lock protects the folder from other runs' sweeps, and the
    // installation itself doesn't depend on it.
    if (m_privateLock >= 0 && ::flock(m_privateLock, LOCK_EX | LOCK_NB) != 0)
        logLine(u"the private folder couldn't be locked: "_s + systemError(errno));
}

void UpdateInstaller::removeLeftovers()
{
    // Runs that were killed or timed out leave their unpacked trees in the temporary folder: one
    // of this user's that no process holds any more goes. (Runs for another program folder hold
    // theirs.)
    const QString root = privateRoot();
    const auto names = QDir(root).entryList({u"wyvra-update-*"_s}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = root + u'/' + name;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // Getting the lock proves that no live run holds this tree. It is kept until the tree is
        // removed, so another sweep passes it by meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            logLine(u"removing an earlier run's unpacked tree "_s + name);
            removeTree(path);
        }
        ::close(fd);
    }
    // Their staged copies beside the program folder: this run holds the folder's lock.
    for (const QString& name : QDir(parent()).entryList({u".wyvra-update-*"_s}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        logLine(u"removing an earlier run's staged copy "_s + name);
        removeTree(parent() + u'/' + name);
    }
}

// The order matters: whatever can be refused without disturbing the user comes before the running
// program is asked to quit, and the target is touched only after that. Each refusal is thrown as
// an InstallError for run() to report.
void UpdateInstaller::install()
{
    step("leftovers");
    removeLeftovers();

    step("age");
    if (UpdaterIPC::isStale(m_job, QDateTime::currentDateTimeUtc()))
        throw InstallError{Kind::staleJob, {}, {}};

    step("installed");
    // Only the owner of the installed folder replaces it; nobody borrows another user's rights.
    struct stat targetInfo {};
    // A missing target or one that is a link or a file falls through to verify(), which refuses it
    // as targetNotWyvra.
    if (::lstat(QFile::encodeName(target()).constData(), &targetInfo) == 0 && S_ISDIR(targetInfo.st_mode)
        && targetInfo.st_uid != ::getuid())
        throw InstallError{Kind::targetNotWritable, {}, {}};
    const auto installed = ReleaseFolder::verify(target(), m_settings.publicKey);
    if (!installed)
        throw InstallError{Kind::targetNotWyvra, {}, {}};

    step("package");
    if (!QFileInfo(m_job.dmgPath).isFile())
        throw InstallError{Kind::dmgMissing, {}, {}};

    step("digest");
    const auto digest = ReleaseFolder::sha256OfFile(m_job.dmgPath);
    // A read error says nothing about the contents, so dmgIsBad isn't set and the kind is system.
    if (!digest)
        throw InstallError{Kind::system, u"The downloaded update couldn't be read."_s, {}};
    // sha256OfFile() gives lower-case digits and the comparison is exact, so the job's digest has
    // to be lower-case too.
    if (*digest != m_job.expectedSHA256) {
        dmgIsBad = true;
        throw InstallError{Kind::hashMismatch, {}, {}};
    }
    // Ties the job's version and build to these exact bytes before libarchive gets to read them.
    if (!ReleaseFolder::verifySignature(ReleaseFolder::packageSignedText(m_job.expectedVersion, m_job.expectedBuild, *digest),
                                        m_job.signature, m_settings.publicKey)) {
        dmgIsBad = true;
        throw InstallError{Kind::signatureRejected, u"The release's signature doesn't match the package."_s, {}};
    }

    QString tree;
    std::optional<ReleaseFolder::Release> offered;
    // Failures from here to the version check share one handler, which decides what they say about
    // the package and passes them on to run().
    try {
        step("unpack");
        // The real folder: libarchive refuses to write through a link anywhere on the way.
        const QString root = privateRoot();
        const QString folder = root + u"/wyvra-update-"_s + newUuid();
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            throw localError(errno, Kind::system);
        // Noted as soon as the folder exists, so cleanUp() removes it whichever later step throws.
        privateCopyDir = folder;
        holdPrivateFolder(folder);
        tree = folder + u"/wyvra"_s;
        if (::mkdir(QFile::encodeName(tree).constData(), 0755) != 0)
            throw localError(errno, Kind::system);
        if (const auto refused = ArchiveExtract::extract(m_job.dmgPath, tree, m_settings.extractLimits)) {
            switch (refused->kind) {
            case ArchiveExtract::Failure::Kind::noSpace: throw InstallError{Kind::noSpace, {}, {}};
            case ArchiveExtract::Failure::Kind::notPermitted: throw InstallError{Kind::notPermitted, {}, {}};
            case ArchiveExtract::Failure::Kind::badPackage: break;
            }
            throw InstallError{Kind::mountFailed, refused->text.left(200), {}};
        }

        step("program");
        struct stat program {};
        // A link named wyvra doesn't count as the program, since lstat() looks at the link itself.
        if (::lstat(QFile::encodeName(tree + u"/wyvra"_s).constData(), &program) != 0 || !S_ISREG(program.st_mode))
            throw InstallError{Kind::appNotOnImage, {}, {}};

        step("signature");
        // The earlier signature covered the archive; this one covers the unpacked tree, file by
        // file, and supplies the version that is compared next.
        offered = ReleaseFolder::verify(tree, m_settings.publicKey);
        if (!offered)
            throw InstallError{Kind::signatureRejected, u"The program folder doesn't match its signed list."_s, {}};

        step("version");
        if (!isNewer(*offered, *installed))
            throw InstallError{Kind::notNewer, versionLabel(*offered), versionLabel(*installed)};
    } catch (const InstallError& error) {
        // A full disk or a folder we may not write says nothing about the package: it stays.
        dmgIsBad = error.kind != Kind::noSpace && error.kind != Kind::notPermitted && error.kind != Kind::system;
        // Narrower than dmgIsBad: a package that can't be unpacked (mountFailed) is deleted but
        // not reported as rejected, while notNewer sets both.
        imageRejected = error.kind == Kind::signatureRejected || error.kind == Kind::notNewer
                        || error.kind == Kind::appNotOnImage;
        throw;
    }

    step("writable");
    // The staged copy and the renames all change entries in the parent folder, so its rights are
    // the ones that count.
    if (::access(QFile::encodeName(parent()).constData(), W_OK) != 0)
        throw InstallError{Kind::targetNotWritable, {}, {}};

    step("backup");
    // An earlier run's backup goes; a folder of the user's that merely carries the name stays (the
    // replaced tree then keeps its staging name).
    if (exists(backup()) && QFileInfo::exists(backup() + u'/' + QString::fromLatin1(ReleaseFolder::listName)))
        removeTree(backup());

    step("staging");
    // Beside the target because a rename can't cross file systems and the temporary folder may be
    // on another one. The name is stored before copying, so cleanUp() also finds a half-made copy.
    stagingDir = parent() + u"/.wyvra-update-"_s + newUuid();
    if (auto failed = copyTree(tree, *stagingDir))
        throw InstallError{failed->kind, failed->detail.left(200), {}};

    step("quit");
    // Set before the signals go out: even if quit() gives up, some processes may have ended, and
    // run() then has to start the program again.
    didTerminateApp = true;
    if (!RunningCopies::quit(target(), m_settings.waits))
        throw InstallError{Kind::stillRunning, {}, {}};

    step("swap");
    {
        std::lock_guard lock(m_guard.section);
        // Once more, just before the exchange: what lies there now must still be older than what
        // this run brings (the lock keeps other runs out, not a user or an older updater).
        const auto current = ReleaseFolder::signedRelease(target(), m_settings.publicKey);
        if (!current)
            throw InstallError{Kind::targetNotWyvra, {}, {}};
        if (!isNewer(*offered, *current)) {
            dmgIsBad = true;
            throw InstallError{Kind::notNewer, versionLabel(*offered), versionLabel(*current)};
        }
        // From here the staging name holds the previous tree and the target the new one.
        if (!exchangePaths(*stagingDir, target()))
            throw InstallError{Kind::swapFailed, systemError(errno), {}};
        // The exchange itself is on the disk before anything else happens.
        if (!syncPath(parent(), O_DIRECTORY))
            logLine(u"the program folder's parent couldn't be flushed: "_s + systemError(errno));
        step("swapped");
        // The old tree, now at the staging name, becomes the backup.
        if (renameNoReplace(*stagingDir, backup())) {
            m_previous = backup();
        } else {
            logLine(u"the previous version couldn't be kept as a backup: "_s + systemError(errno));
            m_previous = *stagingDir;
        }
    }

    step("verify");
    if (!ReleaseFolder::verify(target(), m_settings.publicKey)) {
        logLine(u"post-swap verification failed — rolling back"_s);
        // rollback() takes m_guard.section itself, so it is called only after the block above has
        // released it.
        rollback();
        throw InstallError{Kind::signatureRejected, u"The installed folder doesn't match its signed list."_s, {}};
    }
    // Set only after the installed tree has passed, as cleanUp() deletes the previous version on
    // the strength of it.
    didSwap = true;
}

void UpdateInstaller::rollback()
{
    std::lock_guard lock(m_guard.section);
    // Never a leftover that merely carries the backup's name: the tree this run replaced.
    const QString previous = m_previous.value_or(backup());
    if (!exists(previous)) {
        logLine(u"no backup to roll back to"_s);
        return;
    }
    // This prefix isn't matched by the sweep in removeLeftovers(), which looks for
    // .wyvra-update-*.
    const QString aside = parent() + u"/.wyvra-rollback-"_s + newUuid();
    if (exchangePaths(previous, target())) {
        // The rejected tree now has the previous tree's name; it goes, and never counts as a backup.
        if (renameNoReplace(previous, aside))
            removeTree(aside);
        logLine(u"rolled back to the previous version"_s);
        return;
    }
    logLine(u"atomic rollback failed (%1) — moving instead"_s.arg(systemError(errno)));
    // Two renames instead of one exchange, so the target is briefly missing. If the target was
    // already gone, this one fails and the next can still put the previous tree in place.
    const bool movedAside = renameNoReplace(target(), aside);
    if (renameNoReplace(previous, target())) {
        logLine(u"rolled back to the previous version"_s);
        if (movedAside)
            removeTree(aside);
        return;
    }
    logLine(u"ROLLBACK FAILED: "_s + systemError(errno));
    // The previous tree couldn't be moved in, so the set-aside one returns and the target isn't
    // left empty.
    if (movedAside)
        renameNoReplace(aside, target());
}

void UpdateInstaller::run()
{
    bool relaunchForced = false;
    try {
        install();
        std::lock_guard lock(m_guard.section);
        // Written before the relaunch, so the program that starts can already find it.
        UpdaterIPC::writeResult(m_settings.handOffFolder, {true, m_job.expectedVersion, m_job.expectedBuild, {}, false});
        m_guard.resultWritten = true;
    } catch (const InstallError& error) {
        const QString text = error.text();
        logLine(u"FAILED: "_s + text);
        std::lock_guard lock(m_guard.section);
        UpdaterIPC::writeResult(m_settings.handOffFolder,
                                {false, m_job.expectedVersion, m_job.expectedBuild, text, imageRejected});
        m_guard.resultWritten = true;
        // A program this run told to quit is started again after a failure even if the job didn't
        // ask for it. After a refusal before that point, such as hashMismatch, nothing is started.
        relaunchForced = didTerminateApp;
    }
    if (relaunchForced || (didSwap && m_job.relaunch)) {
        std::lock_guard lock(m_guard.section);
        if (!exists(target()))
            logLine(u"nothing at target path to relaunch"_s);
        else
            relaunchVerified(m_job, m_settings.publicKey, m_settings.handOffFolder);
    }
    cleanUp();
}

void UpdateInstaller::cleanUp()
{
    if (stagingDir)
        removeTree(*stagingDir);
    // Removed while the lock is still held, so no other run's sweep works on the same tree; the
    // descriptor is closed afterwards.
    if (privateCopyDir)
        removeTree(*privateCopyDir);
    if (m_privateLock >= 0)
        ::close(std::exchange(m_privateLock, -1));
    // Comes after the relaunch on purpose, since relaunchVerified() may still restore the program
    // from the backup.
    if (didSwap && m_previous)
        removeTree(*m_previous);
    // A package that was installed or found bad goes; after a full disk, for example, it stays for
    // another attempt.
    if (didSwap || dmgIsBad)
        QFile::remove(m_job.dmgPath);
}

// Starts the program only from a tree that verifies. A target that fails is moved aside, and the
// backup takes its place if it verifies itself. True means that the process was started, not that
// it keeps running.
bool relaunchVerified(const UpdaterIPC::Job& job, const QString& publicKey, const QString& handOffFolder)
{
    const QString target = job.targetBundlePath;
    if (!ReleaseFolder::verify(target, publicKey)) {
        const QFileInfo info(target);
        const QString aside = info.absolutePath() + u"/.wyvra-rollback-"_s + newUuid();
        const QString backup = info.absolutePath() + u'/' + info.fileName() + u".old"_s;
        if (!renameNoReplace(target, aside)) {
            logLine(u"the folder at the target failed verification and couldn't be moved aside: "_s + systemError(errno));
            return false;
        }
        logLine(u"the folder at the target failed verification; moved aside to "_s + aside);
        const bool restored = ReleaseFolder::verify(backup, publicKey) && renameNoReplace(backup, target);
        if (restored)
            logLine(u"restored the previous version"_s);
        // Takes the place of the result written earlier, even when the backup was restored,
        // because the version named there isn't the one in place.
        UpdaterIPC::writeResult(handOffFolder, {false, job.expectedVersion, job.expectedBuild,
                                                InstallError{InstallError::Kind::targetNotWyvra, {}, {}}.text(), false});
        if (!restored)
            return false;
    }
    QProcess process;
    process.setProgram(target + u"/wyvra"_s);
    process.setWorkingDirectory(target);
    // Detached, so the program outlives the updater.
    if (!process.startDetached()) {
        logLine(u"relaunch failed: "_s + process.errorString());
        return false;
    }
    return true;
}

} // namespace wyvra::updater
