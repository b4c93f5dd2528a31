/*
 * Runs one request on the network thread, from the connectivity check to the final result. start()
 * arms the total timer and calls send() at once or when the network returns; the reply's signals
 * then publish the response head and pass the body through consume(), which enforces the size
 * limit and fills memory or a file. A stream whose reader lags pauses reading until readOn() is
 * called. Failure, cancellation and success all go through end(), which acts once, finishes the
 * shared state and schedules the job's deletion; only a job destroyed earlier finishes the state
 * in its destructor.
 */
#include "platform/network/detail/ExchangeJob.h"

#include "platform/log/Log.h"
#include "platform/network/Urls.h"
#include "platform/network/detail/ConnectivityMonitor.h"
#include "platform/network/detail/SessionCore.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace wyvra::platform::detail {

namespace {

// Timers take int milliseconds; nothing at or below zero means no limit.
std::optional<int> interval(std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0)
        return std::nullopt;
    // Capped because 30 days are 2,592,000,000 ms, more than an int's 2,147,483,647.
    return int(std::min<qint64>(timeout.count(), std::numeric_limits<int>::max()));
}

// The errors Qt derives from an HTTP status: the answer arrived, so they are responses to us.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ProtocolInvalidOperationError:  // 400, 418
    case E::AuthenticationRequiredError:    // 401
    case E::ContentAccessDenied:            // 403
    case E::ContentNotFoundError:           // 404
    case E::ContentOperationNotPermittedError:  // 405
    case E::ProxyAuthenticationRequiredError:   // 407
    case E::ContentConflictError:           // 409
    case E::ContentGoneError:               // 410
    case E::UnknownContentError:            // other 4xx
    case E::InternalServerError:            // 500
    case E::OperationNotImplementedError:   // 501
    case E::ServiceUnavailableError:        // 503
    case E::UnknownServerError:             // other 5xx
        return true;
    default:
        return false;
    }
}

bool isFollowedRedirect(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirectStatus = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // Without a Location there is nowhere to go, so such an answer is delivered as an ordinary
    // response, as is a 304.
    return redirectStatus && reply.hasRawHeader("Location");
}

bool sendsNoBody(const QByteArray& method)
{
    const QByteArray upper = method.toUpper();
    return upper == "GET" || upper == "HEAD" || upper == "DELETE" || upper == "OPTIONS";
}

QString forLog(const QByteArray& method, const QUrl& url)
{
    // No query: signed upload addresses carry their authorisation there.
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(method),
        url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toDisplayString());
}

// Qt's read buffer: the HTTP thread reads no further ahead of us than this.
constexpr qint64 readBufferBytes = 256 * 1024;
// A stream holds at most this much that its reader has not taken before it stops reading.
constexpr qint64 streamWindowBytes = readBufferBytes;

} // namespace

ExchangeJob::ExchangeJob(SessionCore& core, std::shared_ptr<ExchangeState> state, ExchangeOrder order)
    : QObject(&core)
    , m_core(core)
    , m_state(std::move(state))
    , m_order(std::move(order))
{
    if (m_order.request.method.isEmpty())
        m_order.request.method = "GET";
    const UrlRequestKind kind = m_order.request.kind.value_or(UrlRequestKind::Json);
    // A negative limit counts as 0, which admits only an empty body.
    m_limit = std::max<qint64>(0, m_order.request.maxBodyBytes.value_or(defaultLimits(kind).maxBodyBytes));
    m_idleTimer.setSingleShot(true);
    m_totalTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { end(UrlError(UrlError::TimedOut, m_order.request.url)); });
    connect(&m_totalTimer, &QTimer::timeout, this, &ExchangeJob::onTotalTimeout);
}

ExchangeJob::~ExchangeJob()
{
    if (!m_ended) {
        // The session went away first.
        m_ended = true;
        if (m_reply) {
            // abort() emits finished() synchronously; disconnecting first keeps it from calling
            // into a job that is being destroyed.
            m_reply->disconnect(this);
            m_reply->abort();
        }
        m_state->finish(UrlError(UrlError::Cancelled, m_order.request.url));
    }
    std::lock_guard lock(m_state->mutex);
    if (m_state->job == this)
        m_state->job = nullptr;
}

void ExchangeJob::start()
{
    bool abortRequested = false;
    {
        std::lock_guard lock(m_state->mutex);
        // Read in the same locked step that publishes `job`: an abort either came earlier and left
        // its flag, or comes later and finds the job to post to.
        abortRequested = m_state->abortRequested;
        m_state->job = this;
    }
    if (abortRequested) {
        cancel();
        return;
    }
    const UrlSessionConfiguration& configuration = m_core.configuration();
    const UrlRequestKind kind = m_order.request.kind.value_or(UrlRequestKind::Json);
    // The request's own deadline comes first, then the session's, then that of the request kind.
    // With 30 s on the request and 5 min on the session, 30 s holds; zero or less sets no timer.
    const std::chrono::milliseconds deadline =
        m_order.request.deadline.value_or(configuration.resourceTimeout.value_or(defaultLimits(kind).deadline));
    if (const auto total = interval(deadline))
        m_totalTimer.start(*total);

    // Loopback works without a network, so those hosts skip the check. The total timer is already
    // running here, so time spent waiting for connectivity counts against the deadline.
    if (!isLoopback(m_order.request.url)) {
        ConnectivityMonitor& monitor = ConnectivityMonitor::instance();
        if (!monitor.isOnline()) {
            if (!configuration.waitsForConnectivity) {
                end(UrlError(UrlError::NotConnectedToInternet, m_order.request.url));
                return;
            }
            m_connectivity = connect(&monitor, &ConnectivityMonitor::changed, this, &ExchangeJob::onConnectivityChanged);
            log::info(log::network(), QStringLiteral("[UrlSession] %1 waits for the network")
                                          .arg(forLog(m_order.request.method, m_order.request.url)));
            return;
        }
    }
    send();
}

void ExchangeJob::cancel()
{
    end(UrlError(UrlError::Cancelled, m_order.request.url));
}

void ExchangeJob::onConnectivityChanged()
{
    if (!ConnectivityMonitor::instance().isOnline())
        return;
    // Without this a later change of the network would send the request a second time.
    disconnect(m_connectivity);
    send();
}

void ExchangeJob::onTotalTimeout()
{
    // Still waiting for the network: say so rather than a plain timeout.
    const bool waitingForNetwork = !m_reply;
    // No reply exists until send() has run, so its absence means the job never got past waiting.
    end(UrlError(waitingForNetwork ? UrlError::NotConnectedToInternet : UrlError::TimedOut, m_order.request.url));
}

QNetworkRequest ExchangeJob::networkRequest() const
{
    const UrlSessionConfiguration& configuration = m_core.configuration();
    const UrlRequest& request = m_order.request;
    QNetworkRequest result(request.url);

    HttpHeaders headers = request.headers;
    for (const auto& [name, value] : configuration.additionalHeaders.fields()) {
        // Compared with the request's own headers, not the growing list, so a session header
        // listed twice keeps both values.
        if (!request.headers.contains(name))
            headers.add(name, value);
    }
    for (const auto& [name, value] : headers.fields()) {
        // The first field of a name writes all its values joined, and the later ones are skipped:
        // "A: 1" and "A: 2" go out as "A: 1, 2". Setting each in turn would leave only the last.
        if (!result.hasRawHeader(name))
            result.setRawHeader(name, headers.values(name).join(", "));
    }

    const UrlCachePolicy cachePolicy = request.cachePolicy.value_or(configuration.cachePolicy);
    result.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
        cachePolicy == UrlCachePolicy::ReloadIgnoringLocalCacheData ? QNetworkRequest::AlwaysNetwork
                                                                     : QNetworkRequest::PreferNetwork);
    if (configuration.ephemeral) {
        result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        result.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        result.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    // Qt holds every redirect until redirectAllowed() is emitted, which gives onRedirected() the
    // chance to refuse it.
    result.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return result;
}

// Opens the local files first, so one that cannot be opened ends the job before anything is sent.
// The reply's read buffer is one byte larger than the limit, up to 256 KiB: a limit of 10 gives 11
// bytes, enough to notice an answer that is too long.
void ExchangeJob::send()
{
    const UrlRequest& request = m_order.request;
    QNetworkRequest outgoing = networkRequest();

    if (m_order.kind == ExchangeKind::Download) {
        // QSaveFile writes to a temporary file, and the destination changes only on commit().
        m_download = std::make_unique<QSaveFile>(m_order.downloadFile);
        if (!m_download->open(QIODevice::WriteOnly)) {
            end(UrlError(UrlError::CannotCreateFile, request.url, m_order.downloadFile));
            return;
        }
    }

    QNetworkAccessManager& manager = m_core.manager();
    QNetworkReply* reply = nullptr;
    if (m_order.uploadFile) {
        auto file = std::make_unique<QFile>(*m_order.uploadFile);
        if (!file->exists()) {
            end(UrlError(UrlError::FileDoesNotExist, request.url, *m_order.uploadFile));
            return;
        }
        if (!file->open(QIODevice::ReadOnly)) {
            end(UrlError(UrlError::NoPermissionsToReadFile, request.url, *m_order.uploadFile));
            return;
        }
        outgoing.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        reply = manager.sendCustomRequest(outgoing, request.method, file.get());
        // The unique_ptr closes the file on the early returns above; from here the reply owns it
        // and deletes it with itself.
        file.release()->setParent(reply);  // read by the reply as long as it lives
    } else if (request.body.isEmpty() && request.method == "GET") {
        reply = manager.get(outgoing);  // only get() and head() may answer from the cache
    } else if (request.body.isEmpty() && request.method == "HEAD") {
        reply = manager.head(outgoing);
    } else if (request.body.isEmpty() && sendsNoBody(request.method)) {
        reply = manager.sendCustomRequest(outgoing, request.method);
    } else {
        // An empty POST or PUT also lands here and is sent with an empty body.
        reply = manager.sendCustomRequest(outgoing, request.method, request.body);
    }

    m_reply = reply;
    // Without a read buffer size Qt's HTTP thread reads on whatever we take: the count and the
    // stream's window hold only with it.
    reply->setReadBufferSize(std::clamp<qint64>(m_limit + 1, 1, readBufferBytes));
    connect(reply, &QNetworkReply::metaDataChanged, this, &ExchangeJob::onMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &ExchangeJob::onReadyRead);
    connect(reply, &QNetworkReply::uploadProgress, this, &ExchangeJob::restartIdleTimer);
    connect(reply, &QNetworkReply::downloadProgress, this, &ExchangeJob::restartIdleTimer);
    connect(reply, &QNetworkReply::redirected, this, &ExchangeJob::onRedirected);
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) { m_sslErrors = errors; });
    connect(reply, &QNetworkReply::finished, this, &ExchangeJob::onFinished);
    // The idle limit starts with the request, not in start(), so waiting for the network is not
    // taken for a silent server.
    restartIdleTimer();
}

void ExchangeJob::restartIdleTimer()
{
    // Progress signals can still come in while a stream is paused; they must not rearm the timer
    // that waitsForReader() stopped.
    if (m_waitingForReader)
        return;
    if (const auto idle = interval(m_order.request.timeout.value_or(m_core.configuration().requestTimeout)))
        m_idleTimer.start(*idle);
}

void ExchangeJob::onMetaDataChanged()
{
    restartIdleTimer();
    // The head of a redirect is not published, because the response can be published only once and
    // must be that of the final URL.
    if (isFollowedRedirect(*m_reply))
        return;
    publishResponse();
    bool lengthOk = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    // An announced length over the limit ends the job without waiting for the body; consume()
    // catches answers that announce none.
    if (lengthOk && announced > m_limit)
        failOverLimit();
}

void ExchangeJob::onReadyRead()
{
    if (isFollowedRedirect(*m_reply))
        return;
    publishResponse();
    readAvailable();
}

// Called through ExchangeState::resumeReadingLocked() after the reader took data. It reads what
// the reply has buffered meanwhile, since Qt need not emit readyRead again for those bytes.
void ExchangeJob::readOn()
{
    m_waitingForReader = false;
    if (!m_ended && m_reply)
        readAvailable();
}

void ExchangeJob::readAvailable()
{
    // Leaving the bytes in the reply is what slows the sender: once the reply's buffer is full, Qt
    // stops reading from the connection.
    if (waitsForReader())
        return;
    restartIdleTimer();
    consume(m_reply->readAll());
}

bool ExchangeJob::waitsForReader()
{
    if (m_order.kind != ExchangeKind::Stream)
        return false;
    // Measuring `body` and setting readingPaused share one lock. If the reader could empty `body`
    // in between, it would see no pause and never ask for more, and the stream would stall.
    std::lock_guard lock(m_state->mutex);
    if (m_state->body.size() < streamWindowBytes)
        return false;
    // A reader that keeps us waiting is not a silent peer.
    m_waitingForReader = true;
    m_idleTimer.stop();
    m_state->readingPaused = true;
    return true;
}

void ExchangeJob::onRedirected(const QUrl& url)
{
    restartIdleTimer();
    // Each hop meets the same rules as the first URL, so https redirecting to plain http on a
    // remote host ends here, with the target in the error.
    if (const auto refusal = transportRefusal(url)) {
        end(UrlError(*refusal, url));
        return;
    }
    if (m_order.request.allowsRedirect && !m_order.request.allowsRedirect(url)) {
        end(UrlError(UrlError::UnsupportedUrl, url, QStringLiteral("the request does not follow this redirect")));
        return;
    }
    Q_EMIT m_reply->redirectAllowed();
}

void ExchangeJob::onFinished()
{
    if (m_ended)
        return;
    QNetworkReply& reply = *m_reply;
    const QNetworkReply::NetworkError error = reply.error();
    // A 404 makes Qt report an error but is a complete answer, so it ends as success with
    // statusCode 404. A connection lost in mid-body may carry status 200 and still fails, as its
    // error is no HTTP status error.
    const bool answered = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        && (error == QNetworkReply::NoError || isHttpStatusError(error));
    if (!answered) {
        end(UrlError(urlErrorCode(error, m_sslErrors), m_order.request.url, reply.errorString()));
        return;
    }
    publishResponse();
    // Takes the remaining bytes even if a stream's window is full, because the reply is over and
    // end() follows. False means consume() has already ended the job.
    if (!consume(reply.readAll()))
        return;
    if (m_download && !m_download->commit()) {
        end(UrlError(UrlError::CannotWriteToFile, m_order.request.url, m_order.downloadFile));
        return;
    }
    // Dropped before end(), which would otherwise call cancelWriting() on a file already
    // committed.
    m_download.reset();
    end(std::nullopt);
}

void ExchangeJob::publishResponse()
{
    // Several signals lead here, and the first one with a final head wins.
    if (m_responsePublished)
        return;
    m_responsePublished = true;
    const QNetworkReply& reply = *m_reply;

    UrlResponse response;
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& [name, value] : reply.rawHeaderPairs())
        response.headers.add(name, value);
    response.url = reply.url();
    if (const auto contentType = response.headers.value("Content-Type")) {
        // Content-Type: Text/HTML; Charset="UTF-8" gives the mimeType text/html and the
        // textEncodingName utf-8.
        const QList<QByteArray> parts = contentType->split(';');
        response.mimeType = QString::fromLatin1(parts.first().trimmed().toLower());
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed();
            if (parameter.toLower().startsWith("charset="))
                response.textEncodingName = QString::fromLatin1(parameter.mid(8).trimmed().toLower()).remove(u'"');
        }
    }
    bool lengthOk = false;
    const qint64 length = response.headers.value("Content-Length").value_or(QByteArray()).toLongLong(&lengthOk);
    // A missing or unreadable length becomes -1, which keeps it apart from a real 0.
    response.expectedContentLength = lengthOk ? length : -1;

    std::lock_guard lock(m_state->mutex);
    m_state->response = std::move(response);
    m_state->wakeLocked();
}

// Returns false once it has ended the job; the caller must then stop. The count runs over the
// whole body, also for downloads: with a limit of 10, chunks of 6 and 4 pass and one more byte
// fails.
bool ExchangeJob::consume(const QByteArray& data)
{
    if (data.isEmpty())
        return true;
    m_received += data.size();
    if (m_received > m_limit) {
        failOverLimit();
        return false;
    }
    if (m_download) {
        if (m_download->write(data) != data.size()) {
            end(UrlError(UrlError::CannotWriteToFile, m_order.request.url, m_order.downloadFile));
            return false;
        }
        return true;
    }
    // Locked only from here on, because the failure paths above reach finish(), which takes the
    // same non-recursive mutex.
    std::lock_guard lock(m_state->mutex);
    m_state->body.append(data);
    // A stream's reader is woken for new bytes; a Data exchange collects quietly and its waiter is
    // woken by finish().
    if (m_order.kind == ExchangeKind::Stream)
        m_state->wakeLocked();
    return true;
}

void ExchangeJob::failOverLimit()
{
    end(UrlError(UrlError::DataLengthExceedsMaximum, m_order.request.url,
                 QStringLiteral("the answer is longer than %1 bytes").arg(m_limit)));
}

void ExchangeJob::end(std::optional<UrlError> failure)
{
    if (m_ended)
        return;
    // Set before anything is torn down, so a nested call returns at the check above.
    m_ended = true;
    m_idleTimer.stop();
    m_totalTimer.stop();
    disconnect(m_connectivity);
    if (m_reply) {
        // Disconnected before abort(), whose finished() signal would otherwise run onFinished() in
        // the middle of the teardown.
        m_reply->disconnect(this);
        if (m_reply->isRunning())
            m_reply->abort();
        // Deferred, since end() often runs inside one of the reply's own signals.
        m_reply->deleteLater();
    }
    if (m_download) {
        m_download->cancelWriting();  // a failed download leaves nothing at the destination
        m_download.reset();
    }
    if (failure && failure->code() != UrlError::Cancelled) {
        log::info(log::network(), QStringLiteral("[UrlSession] %1 failed (%2)")
                                      .arg(forLog(m_order.request.method, m_order.request.url))
                                      .arg(failure->code()));
    }
    // Comes after the log, which still reads `failure`, and after the file is closed, so the
    // awaiting side never resumes while the download is open.
    m_state->finish(std::move(failure));
    // Deferred as well: callers up the stack, such as readAvailable(), are still inside this
    // object.
    deleteLater();
}

} // namespace wyvra::platform::detail
