// Download and verification of a release's package, and the files around it.
#include "Wyvra/update/MacUpdateService.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/update/UpdateDownloader.h"
#include "Wyvra/update/UpdateRules.h"
#include "Wyvra/update/UpdateTexts.h"
#include "platform/folders/Folders.h"
#include "platform/log/Log.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlError.h"
#include "platform/time/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using PhaseKind = UpdatePhase::Kind;

// The version and build a program folder's release.json names; nothing when it has none.
std::optional<std::pair<QString, QString>> folderRelease(const QString& folder)
{
    QFile file(folder + u"/release.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject release = QJsonDocument::fromJson(file.read(1 << 20)).object();
    if (!release.value(u"version"_s).isString())
        return std::nullopt;
    return std::pair{release.value(u"version"_s).toString(), release.value(u"build"_s).toString()};
}

} // namespace

std::optional<QString> MacUpdateService::stagingFolder() const
{
    const auto support = platform::Folders::applicationSupport();
    if (!support)
        return std::nullopt;
    return platform::Folders::ensure(*support + u"/Wyvra/Updates"_s);
}

void MacUpdateService::cleanStagingFolder(const QString& keep) const
{
    const auto folder = stagingFolder();
    if (!folder)
        return;
    // Only the real folder, this user's own: a link in its place (or another user's folder) may
    // lead to files that are not ours to remove.
    const int descriptor = ::open(QFile::encodeName(*folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || status.st_uid != ::getuid()) {
        if (descriptor >= 0)
            ::close(descriptor);
        log::info(log::core(), u"[MacUpdateService] the staging folder is not a folder of this user's own; it is not cleaned"_s);
        return;
    }
    DIR* listing = ::fdopendir(descriptor);
    if (!listing) {
        ::close(descriptor);
        return;
    }
    const auto closing = qScopeGuard([listing] { ::closedir(listing); });
    const QString suffix = QString::fromLatin1(UpdateRules::stagedSuffix);
    // The part file of a transfer that a quit or a crash cut short, unless one is running now.
    const QString partSuffix = suffix + u".part"_s;
    const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).absoluteFilePath();
    const QString base = QFileInfo(*folder).absoluteFilePath() + u'/';
    QList<QByteArray> staged;
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        const bool ours = name.endsWith(suffix) || (!m_activeDownloader && name.endsWith(partSuffix));
        struct stat file {};
        // Plain files only, removed by name within the folder: never through a link.
        if (ours && base + name != kept && ::fstatat(descriptor, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(file.st_mode))
            staged.append(QByteArray(entry->d_name));
    }
    for (const QByteArray& name : staged)
        ::unlinkat(descriptor, name.constData(), 0);
}

void MacUpdateService::removeLeftovers()
{
    if (m_didRemoveLeftovers)
        return;
    m_didRemoveLeftovers = true;
    // The updater swaps the program folder within its parent: an earlier copy waits there as
    // "<folder>.old", its work folders as ".wyvra-update-…" and ".wyvra-rollback-…".
    const QFileInfo program(programFolder());
    const QString parent = program.absolutePath();
    const QString oldCopy = parent + u'/' + program.fileName() + u".old"_s;
    QStringList leftovers;
    for (const QString& name : QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(u".wyvra-update-"_s) || name.startsWith(u".wyvra-rollback-"_s))
            leftovers << parent + u'/' + name;
    }
    const QString version = installedShortVersion();
    const QString build = installedBuild();
    const QString lock = UpdateRules::updateLockPath(QFileInfo(programFolder()).canonicalFilePath());
    UpdateDownloader::fileQueue().async([oldCopy, leftovers, version, build, lock] {
        // A run of the updater holds the lock while these are its own work: they stay until the
        // next start. Taken for the removal, so that no run begins halfway through it.
        const int held = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0) {
            ::close(held);
            return;
        }
        const auto unlock = qScopeGuard([held] {
            if (held >= 0)
                ::close(held);
        });
        // The updater's backup is a program folder with its release list; a folder of that name
        // without one (beside a program installed into a shared "bin") is the user's own.
        if (QFileInfo(oldCopy).isDir() && QFileInfo::exists(oldCopy + u"/release.json"_s)) {
            const auto old = folderRelease(oldCopy);
            const QString oldVersion = old ? old->first : u"0"_s;
            const int order = UpdateRules::compareVersions(oldVersion, version);
            const bool newer = order > 0
                               || (order == 0 && old && !old->second.isEmpty()
                                   && UpdateRules::compareVersions(old->second, build) > 0);
            if (!newer)
                QDir(oldCopy).removeRecursively();
        }
        for (const QString& path : leftovers) {
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    });
}

void MacUpdateService::finishDownload()
{
    m_inFlight = false;
    m_activeDownloader.reset();
}

void MacUpdateService::abandonDownload(const Release& release, const QString& file)
{
    if (!file.isEmpty())
        QFile::remove(file);
    m_cancelRequested = false;
    setPhase(Phase::available(release));
}

QCoro::Task<void> MacUpdateService::downloadRelease(Release release)
{
    if (m_inFlight)
        co_return;
    m_inFlight = true;
    m_cancelRequested = false;
    setPhase(Phase::downloading());

    // Nothing unsigned is fetched: the release key must cover the version, build and SHA-256
    // that the package will be held to.
    if (!release.sha256 || release.sha256->isEmpty() || !UpdateRules::isSigned(release, publicKey())) {
        setPhase(Phase::failed(UpdateTexts::cannotVerify()));
        finishDownload();
        co_return;
    }
    const auto folder = stagingFolder();
    if (!folder) {
        setPhase(Phase::failed(UpdateTexts::cannotSave()));
        finishDownload();
        co_return;
    }
    const QString destination = *folder + u'/' + UpdateRules::stagedFileName(release.version);
    QPointer<MacUpdateService> self(this);
    auto downloader = std::make_shared<UpdateDownloader>(destination, [self](std::optional<double> fraction) {
        if (self && self->m_phase.kind == PhaseKind::downloading)
            self->setPhase(Phase::downloading(fraction));
    });
    m_activeDownloader = downloader;
    std::shared_ptr<bool> alive = m_alive;

    std::exception_ptr failure;
    try {
        // No further than the size the manifest gave (or a ceiling), from nowhere but where the
        // manifest's own address would be trusted.
        const qint64 maxBytes = release.sizeBytes && *release.sizeBytes > 0
                                    ? std::min(*release.sizeBytes, UpdateRules::maxPackageBytes)
                                    : UpdateRules::maxPackageBytes;
        const QUrl web = platform::Hosts::web();
        auto running = downloader->run(release.url, {maxBytes, [web](const QUrl& url) {
                                                         return UpdateRules::isTrustedDownloadURL(url, web);
                                                     }});
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        if (m_cancelRequested)
            abandonDownload(release, {});
        else
            setPhase(Phase::failed(FriendlyError::message(failure)));
        finishDownload();
        co_return;
    }
    if (m_cancelRequested) {
        abandonDownload(release, destination);
        finishDownload();
        co_return;
    }

    setPhase(Phase::of(PhaseKind::verifying));
    const QString expected = release.sha256->toLower();
    std::optional<QString> digest;
    try {
        auto hashing = UpdateDownloader::fileQueue().run([destination] { return UpdateDownloader::sha256OfFile(destination); });
        digest = co_await std::move(hashing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (m_cancelRequested) {
        abandonDownload(release, destination);
        finishDownload();
        co_return;
    }
    if (failure) {
        setPhase(Phase::failed(FriendlyError::message(failure)));
        finishDownload();
        co_return;
    }
    if (*digest != expected) {
        QFile::remove(destination);
        setPhase(Phase::failed(UpdateTexts::integrityFailed()));
        finishDownload();
        co_return;
    }

    // Downloads carry no quarantine mark on Linux: nothing to set here.
    cleanStagingFolder(destination);
    if (!canInstallSilently(release)) {
        setPhase(Phase::readyToInstall(release, destination));
        finishDownload();
        co_return;
    }
    co_await waitForQuietMoment(release);
    if (!*alive)
        co_return;
    if (m_cancelRequested) {
        abandonDownload(release, destination);
        finishDownload();
        co_return;
    }
    if (canInstallSilently(release))
        writeJobAndLaunch(release, destination);
    else
        setPhase(Phase::readyToInstall(release, destination));
    finishDownload();
}

} // namespace wyvra
