/*
 * Fetches the speech model's files into one folder and keeps the state a view shows while that
 * happens. download() starts the coroutine run(), which passes its progress back through a
 * callback and ends either in the finished state or in failed(). A generation number ties both to
 * the download that started them, so one that was cancelled can no longer change the state. On
 * disk, two small marker files in the folder carry the outcome between runs: the verified listing,
 * and the damage marker that markDamaged() leaves.
 */
#include "Wyvra/voice/SpeechModelDownload.h"

#include "Wyvra/core/DomainError.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/folders/Folders.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/time/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/xattr.h>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Left in the folder of a model the recognizer refused as damaged.
constexpr auto damagedMarkerName = ".wyvra-damaged";

// Rethrowing is the way to see the type behind an exception_ptr. A UrlError with another code, or
// an exception of another type, counts as a real failure and gets its own message in failed().
bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::UrlError& url) {
        return url.code() == platform::UrlError::Cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace

// The default source fetches this list and isDownloaded() checks it, so a name added here makes a
// model already on disk count as incomplete.
QStringList SpeechModelDownload::modelFiles()
{
    return {u"config.json"_s, u"model.safetensors"_s, u"tokenizer.json"_s};
}

SpeechModelDownload& SpeechModelDownload::shared()
{
    // Lives until exit.
    static SpeechModelDownload* download = new SpeechModelDownload;
    return *download;
}

QString SpeechModelDownload::defaultFolder()
{
    return platform::Folders::caches().value_or(platform::Folders::cacheRoot()) + u"/models/"_s
           + QLatin1StringView(repository);
}

SpeechModelDownload::SpeechModelDownload(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    m_session = m_dependencies.session;
    if (!m_session)
        m_session = std::make_shared<platform::UrlSession>(platform::UrlSessionConfiguration::defaultConfiguration());
}

SpeechModelDownload::~SpeechModelDownload()
{
    // The coroutine may outlive this object. Cancelling ends its transfer early, and its QPointer
    // then tells it that the object is gone.
    if (m_cancel)
        m_cancel->cancel();
}

QString SpeechModelDownload::folder() const
{
    return m_dependencies.folder.isEmpty() ? defaultFolder() : m_dependencies.folder;
}

bool SpeechModelDownload::isDownloaded() const
{
    return hasVerifiedListing(folder(), modelFiles());
}

QString SpeechModelDownload::sizeText() const
{
    // Megabytes are decimal: a total of 290,400,000 bytes gives 290.4, shown as "290 MB".
    if (m_totalBytes > 0)
        return QCoreApplication::translate("SpeechModelDownload", "%1 MB").arg(qRound64(double(m_totalBytes) / 1e6));
    return QCoreApplication::translate("SpeechModelDownload", "About %1 MB").arg(approximateMegabytes);
}

void SpeechModelDownload::download()
{
    if (m_isDownloading)
        return;
    m_isDownloading = true;
    m_progress = 0;
    m_downloadedBytes = 0;
    m_status = u"Fetching model file list…"_s;
    // The new number makes callbacks of an earlier run stale. The token is kept in m_cancel as
    // well as passed on, so that cancel() reaches the transfer.
    const qint64 generation = ++m_generation;
    platform::UrlCancelToken cancel;
    m_cancel = cancel;
    Q_EMIT changed();
    run(generation, cancel);
}

QCoro::Task<void> SpeechModelDownload::run(qint64 generation, platform::UrlCancelToken cancel)
{
    QPointer<SpeechModelDownload> self(this);
    ModelSource source;
    if (m_dependencies.source) {
        source = *m_dependencies.source;
    } else {
        source.hub = platform::Hosts::modelHub();
        source.repo = QLatin1StringView(repository);
        source.revision = QLatin1StringView(revision);
        source.files = modelFiles();
    }
    const QString dir = folder();
    // The coroutine holds its own reference, so the session outlives this object if that is
    // destroyed during the transfer.
    std::shared_ptr<platform::UrlSession> session = m_session;
    auto onUpdate = [self, generation](double fraction, qint64 done, qint64 total, QString status) {
        // An update can arrive after the object is gone or after cancel(), and must not overwrite
        // the newer state.
        if (!self || self->m_generation != generation)
            return;
        self->m_progress = fraction;
        self->m_downloadedBytes = done;
        // An update without a total leaves the known one in place for sizeText().
        if (total > 0)
            self->m_totalBytes = total;
        self->m_status = status;
        Q_EMIT self->changed();
    };
    std::exception_ptr failure;
    try {
        // Thrown inside the try, so a folder that can't be made ends in failed() just as a broken
        // transfer does.
        if (!QDir().mkpath(dir))
            throw platform::UrlError(platform::UrlError::CannotCreateFile, {}, dir);
        // A marker from an earlier model no longer vouches for files about to be replaced, nor
        // speaks of their damage.
        QFile::remove(QDir(dir).filePath(QLatin1StringView(verifiedListingName)));
        QFile::remove(QDir(dir).filePath(QLatin1StringView(damagedMarkerName)));
        QCoro::Task<void> transfer = downloadModelFilesBackground(dir, source, *session, onUpdate, cancel);
        co_await std::move(transfer);
    } catch (...) {
        failure = std::current_exception();
    }
    // The object may have been destroyed during the wait, so self is tested before a member is
    // read.
    if (!self || m_generation != generation)
        co_return;
    if (failure) {
        failed(generation, failure);
        co_return;
    }
    // Backup tools that follow the freedesktop attribute leave the model out; failures are ignored.
    ::setxattr(QFile::encodeName(dir).constData(), "user.xdg.robots.backup", "false", 5, 0);
    m_isDownloading = false;
    m_cancel.reset();
    Q_EMIT changed();
}

void SpeechModelDownload::failed(qint64 generation, const std::exception_ptr& error)
{
    if (generation != m_generation)
        return;
    // What was finished stays for the next try; without the marker none of it is used.
    m_status = isCancellation(error) ? u"Download cancelled"_s : FriendlyError::message(error);
    m_progress = 0;
    m_downloadedBytes = 0;
    m_isDownloading = false;
    m_cancel.reset();
    Q_EMIT changed();
}

void SpeechModelDownload::cancel()
{
    if (!m_isDownloading)
        return;
    // failed() ignores a generation that isn't current, so the number goes up only after it has
    // reset the state. When run() resumes later, it finds a different number and leaves quietly.
    const qint64 cancelled = m_generation;
    if (m_cancel)
        m_cancel->cancel();
    m_cancel.reset();
    failed(cancelled, std::make_exception_ptr(platform::UrlError(platform::UrlError::Cancelled)));
    ++m_generation;
}

QString SpeechModelDownload::damagedText()
{
    return QCoreApplication::translate("SpeechModelDownload",
                                       "The speech model is damaged. Download it again to use voice.");
}

void SpeechModelDownload::markDamaged(const QString& folder)
{
    const QDir dir(folder);
    // The listing goes first, so the model stops counting as downloaded even if the marker can't
    // be written. The marker stays empty: its existence is the whole message.
    QFile::remove(dir.filePath(QLatin1StringView(verifiedListingName)));
    QFile marker(dir.filePath(QLatin1StringView(damagedMarkerName)));
    if (marker.open(QIODevice::WriteOnly))
        marker.close();
    // The caller may be on another thread, while changed() belongs to the main one.
    platform::MainThread::post([] { Q_EMIT shared().changed(); });
}

bool SpeechModelDownload::isMarkedDamaged(const QString& folder)
{
    return QFileInfo::exists(QDir(folder).filePath(QLatin1StringView(damagedMarkerName)));
}

void SpeechModelDownload::remove()
{
    // Stops a running transfer before its folder is deleted. The "Download cancelled" status this
    // sets is replaced by "Idle" below.
    cancel();
    QDir(folder()).removeRecursively();
    m_status = u"Idle"_s;
    Q_EMIT changed();
}

} // namespace wyvra
