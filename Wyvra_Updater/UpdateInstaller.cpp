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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::updater {

namespace {

using Kind = InstallError::Kind;

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeTree(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// Copies a verified tree file by file, keeping modes and links (never following them).
std::optional<QString> copyTree(const QString& from, const QString& to)
{
    if (::mkdir(QFile::encodeName(to).constData(), 0755) != 0)
        return systemError(errno);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString destination = to + u'/' + QDir(from).relativeFilePath(source);
        struct stat info {};
        if (::lstat(QFile::encodeName(source).constData(), &info) != 0)
            return systemError(errno);
        if (S_ISDIR(info.st_mode)) {
            if (::mkdir(QFile::encodeName(destination).constData(), info.st_mode & 0777) != 0)
                return systemError(errno);
        } else if (S_ISLNK(info.st_mode)) {
            QByteArray link(4096, '\0');
            const ssize_t size = ::readlink(QFile::encodeName(source).constData(), link.data(), size_t(link.size()));
            if (size < 0 || ::symlink(link.left(size).constData(), QFile::encodeName(destination).constData()) != 0)
                return systemError(errno);
        } else if (S_ISREG(info.st_mode)) {
            if (!QFile::copy(source, destination))
                return u"%1 couldn't be copied"_s.arg(QDir(from).relativeFilePath(source));
            if (::chmod(QFile::encodeName(destination).constData(), info.st_mode & 0777) != 0)
                return systemError(errno);
        } else {
            return u"%1 isn't a file"_s.arg(QDir(from).relativeFilePath(source));
        }
    }
    return std::nullopt;
}

QString versionLabel(const ReleaseFolder::Release& release)
{
    return u"%1 (%2)"_s.arg(release.version, release.build);
}

} // namespace

bool exchangePaths(const QString& a, const QString& b)
{
    return ::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                     QFile::encodeName(b).constData(), RENAME_EXCHANGE)
           == 0;
}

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

QString UpdateInstaller::backup() const
{
    return parent() + u'/' + QFileInfo(target()).fileName() + u".old"_s;
}

void UpdateInstaller::step(const char* name)
{
    if (m_settings.onStep)
        m_settings.onStep(name);
}

void UpdateInstaller::install()
{
    step("age");
    if (UpdaterIPC::isStale(m_job, QDateTime::currentDateTimeUtc()))
        throw InstallError{Kind::staleJob, {}, {}};

    step("installed");
    // Only the owner of the installed folder replaces it; nobody borrows another user's rights.
    struct stat targetInfo {};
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
    if (!digest)
        throw InstallError{Kind::system, u"The downloaded update couldn't be read."_s, {}};
    if (*digest != m_job.expectedSHA256) {
        dmgIsBad = true;
        throw InstallError{Kind::hashMismatch, {}, {}};
    }
    if (!ReleaseFolder::verifySignature(ReleaseFolder::packageSignedText(m_job.expectedVersion, m_job.expectedBuild, *digest),
                                        m_job.signature, m_settings.publicKey)) {
        dmgIsBad = true;
        throw InstallError{Kind::signatureRejected, u"The release's signature doesn't match the package."_s, {}};
    }

    QString tree;
    try {
        step("unpack");
        const QString folder = m_settings.privateRoot + u"/wyvra-update-"_s + newUuid();
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            throw InstallError{Kind::system, systemError(errno), {}};
        privateCopyDir = folder;
        tree = folder + u"/wyvra"_s;
        if (::mkdir(QFile::encodeName(tree).constData(), 0755) != 0)
            throw InstallError{Kind::system, systemError(errno), {}};
        if (const auto refused = ArchiveExtract::extract(m_job.dmgPath, tree))
            throw InstallError{Kind::mountFailed, refused->left(200), {}};

        step("program");
        struct stat program {};
        if (::lstat(QFile::encodeName(tree + u"/wyvra"_s).constData(), &program) != 0 || !S_ISREG(program.st_mode))
            throw InstallError{Kind::appNotOnImage, {}, {}};

        step("signature");
        const auto offered = ReleaseFolder::verify(tree, m_settings.publicKey);
        if (!offered)
            throw InstallError{Kind::signatureRejected, u"The program folder doesn't match its signed list."_s, {}};

        step("version");
        const int byVersion = Versions::compare(offered->version, installed->version);
        const bool newer = byVersion > 0 || (byVersion == 0 && Versions::compare(offered->build, installed->build) > 0);
        if (!newer)
            throw InstallError{Kind::notNewer, versionLabel(*offered), versionLabel(*installed)};
    } catch (const InstallError& error) {
        dmgIsBad = true;
        imageRejected = error.kind == Kind::signatureRejected || error.kind == Kind::notNewer
                        || error.kind == Kind::appNotOnImage;
        throw;
    }

    step("writable");
    if (::access(QFile::encodeName(parent()).constData(), W_OK) != 0)
        throw InstallError{Kind::targetNotWritable, {}, {}};

    step("backup");
    // An earlier run's backup goes; a folder of the user's that merely carries the name stays (the
    // replaced tree then keeps its staging name).
    if (exists(backup()) && QFileInfo::exists(backup() + u'/' + QString::fromLatin1(ReleaseFolder::listName)))
        removeTree(backup());

    step("staging");
    stagingDir = parent() + u"/.wyvra-update-"_s + newUuid();
    if (const auto failed = copyTree(tree, *stagingDir))
        throw InstallError{Kind::copyFailed, failed->left(200), {}};

    step("quit");
    didTerminateApp = true;
    if (!RunningCopies::quit(target(), m_settings.waits))
        throw InstallError{Kind::stillRunning, {}, {}};

    step("swap");
    {
        std::lock_guard lock(m_guard.section);
        if (!exchangePaths(*stagingDir, target()))
            throw InstallError{Kind::swapFailed, systemError(errno), {}};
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
        rollback();
        throw InstallError{Kind::signatureRejected, u"The installed folder doesn't match its signed list."_s, {}};
    }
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
    const QString aside = parent() + u"/.wyvra-rollback-"_s + newUuid();
    if (exchangePaths(previous, target())) {
        // The rejected tree now has the previous tree's name; it goes, and never counts as a backup.
        if (renameNoReplace(previous, aside))
            removeTree(aside);
        logLine(u"rolled back to the previous version"_s);
        return;
    }
    logLine(u"atomic rollback failed (%1) — moving instead"_s.arg(systemError(errno)));
    const bool movedAside = renameNoReplace(target(), aside);
    if (renameNoReplace(previous, target())) {
        logLine(u"rolled back to the previous version"_s);
        if (movedAside)
            removeTree(aside);
        return;
    }
    logLine(u"ROLLBACK FAILED: "_s + systemError(errno));
    if (movedAside)
        renameNoReplace(aside, target());
}

void UpdateInstaller::run()
{
    bool relaunchForced = false;
    try {
        install();
        std::lock_guard lock(m_guard.section);
        UpdaterIPC::writeResult(m_settings.handOffFolder, {true, m_job.expectedVersion, m_job.expectedBuild, {}, false});
        m_guard.resultWritten = true;
    } catch (const InstallError& error) {
        const QString text = error.text();
        logLine(u"FAILED: "_s + text);
        std::lock_guard lock(m_guard.section);
        UpdaterIPC::writeResult(m_settings.handOffFolder,
                                {false, m_job.expectedVersion, m_job.expectedBuild, text, imageRejected});
        m_guard.resultWritten = true;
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
    if (privateCopyDir)
        removeTree(*privateCopyDir);
    if (didSwap && m_previous)
        removeTree(*m_previous);
    if (didSwap || dmgIsBad)
        QFile::remove(m_job.dmgPath);
}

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
        UpdaterIPC::writeResult(handOffFolder, {false, job.expectedVersion, job.expectedBuild,
                                                InstallError{InstallError::Kind::targetNotWyvra, {}, {}}.text(), false});
        if (!restored)
            return false;
    }
    QProcess process;
    process.setProgram(target + u"/wyvra"_s);
    process.setWorkingDirectory(target);
    if (!process.startDetached()) {
        logLine(u"relaunch failed: "_s + process.errorString());
        return false;
    }
    return true;
}

} // namespace wyvra::updater
