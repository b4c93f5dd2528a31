/*
 * Carries a push registration token from the messaging client to the backend, and turns
 * notification events into recorded ids and opened destinations. A token, whether announced by the
 * client or asked for by refreshToken, moves to the main thread and reaches uploadIfNeeded, which
 * starts a loop unless the marker of the last successful upload matches. The loop calls
 * uploadToken until it succeeds, gives up, is cancelled or has used up its delays. unregister
 * cancels the loop and drops the marker, so a later token is uploaded again. Callbacks and
 * coroutines can outlive the service, hence the m_alive checks.
 */
#include "Wyvra/telemetry/PushService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/telemetry/PendingPushRoute.h"
#include "Wyvra/telemetry/PushDestination.h"
#include "Wyvra/telemetry/PushMessagingClient.h"
#include "platform/json/JsonValue.h"
#include "platform/time/MainThread.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>

#include <cmath>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

PushService*& installedService()
{
    static PushService* service = nullptr;
    return service;
}

// The stored session token; empty counts as none.
std::optional<QString> sessionToken()
{
    return BackendClient::sessionToken();
}

QString marker(const QString& userId, const QString& fcmToken, const QString& sessionToken)
{
    // Uses the session's "sid" claim, not the whole session token, so a renewed token of the same
    // session still matches while another user, push token or session does not.
    return userId + u'|' + fcmToken + u'|' + PushService::jwtSessionId(sessionToken);
}

// A payload value: a text as it is, a number as its decimal text; nothing otherwise.
std::optional<QString> payloadText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Whole numbers are written without exponent or fraction so that a session id held as a
        // double still parses: 42.0 gives "42". Below 9e15 a double holds each integer exactly and
        // the cast to qint64 cannot overflow; 1.5 stays "1.5", which is no valid id.
        if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    default:
        return std::nullopt;
    }
}

void recordNotificationId(const QVariantMap& userInfo)
{
    const QVariant id = userInfo.value(u"notificationId"_s);
    // Only a text id is recorded; the in-app poll then does not announce the same notification a
    // second time.
    if (id.metaType().id() == QMetaType::QString)
        InAppNotificationStore::recordPushDelivered(id.toString());
}

QCoro::Task<void> sleepFor(std::chrono::nanoseconds duration)
{
    co_await QCoro::sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
}

} // namespace

// State of one upload run, shared between the service and its coroutine. Each run gets its own, so
// a cancelled run still sees its own flag after m_uploadLoop points to a newer one.
struct PushService::Loop {
    QString userId;
    QString fcmToken;
    bool cancelled = false;
};

PushService& PushService::shared()
{
    if (PushService* service = installedService())
        return *service;
    // Created once and not deleted. An installed service is returned above without being attached
    // here.
    static PushService* const real = [] {
        auto* service = new PushService();
        service->attach();
        return service;
    }();
    return *real;
}

PushService* PushService::install(PushService* service)
{
    return std::exchange(installedService(), service);
}

PushService::PushService() : PushService(Dependencies{}) {}

PushService::PushService(Dependencies dependencies)
    : m_client(dependencies.client ? std::move(dependencies.client) : std::make_shared<NullPushMessagingClient>())
    , m_sleep(dependencies.sleep ? std::move(dependencies.sleep) : sleepFor)
{
}

PushService::~PushService()
{
    cancelUploadLoop();
    // Another delegate may have taken over since attach(), and that one must stay.
    if (UserNotificationCenter::shared().delegate() == this)
        UserNotificationCenter::shared().setDelegate(nullptr);
    m_client->setTokenHandler({});
}

void PushService::attach()
{
    // The handler may run on any thread, so it only copies the token and leaves all use of `this`
    // to the main thread. There the weak pointer tells whether the service still exists when the
    // posted call runs.
    m_client->setTokenHandler([alive = std::weak_ptr<bool>(m_alive), this](std::optional<QString> token) {
        if (!token)
            return;
        platform::MainThread::post([alive, this, token = *token] {
            if (!alive.expired())
                uploadIfNeeded(token);
        });
    });
    UserNotificationCenter::shared().setDelegate(this);
}

void PushService::refreshToken()
{
    if (!m_client->hasDeviceToken())
        return;
    m_client->requestToken([alive = std::weak_ptr<bool>(m_alive), this](std::optional<QString> token) {
        if (!token)
            return;
        platform::MainThread::post([alive, this, token = *token] {
            if (!alive.expired())
                uploadIfNeeded(token);
        });
    });
}

void PushService::requestAuthorizationAndRegister()
{
    if (UserNotificationCenter::shared().requestAuthorization())
        m_client->registerForRemoteNotifications();
}

void PushService::uploadIfNeeded(const QString& fcmToken)
{
    const std::optional<QString> userId = WyvraDataService::currentUserId();
    if (!userId)
        return;
    const std::optional<QString> session = sessionToken();
    if (!session)
        return;
    if (m_uploadedMarker == marker(*userId, fcmToken, *session))
        return;

    // A call for a token whose upload is still under way also lands here, since the marker is set
    // only on success; it restarts the attempts from the first delay.
    cancelUploadLoop();
    m_uploadLoop = std::make_shared<Loop>(Loop{*userId, fcmToken});
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // Its arguments are therefore passed by value, not by reference to this call's variables.
    runUploadLoop(m_alive, this, m_uploadLoop);
}

void PushService::cancelUploadLoop()
{
    // Only raises the flag. A request already sent is not aborted; its outcome is ignored once the
    // loop resumes.
    if (m_uploadLoop)
        m_uploadLoop->cancelled = true;
}

QCoro::Task<void> PushService::runUploadLoop(std::weak_ptr<bool> alive, PushService* service, std::shared_ptr<Loop> loop)
{
    // The delays are waited before each attempt, so the first (0) goes out at once and the loop
    // ends without a further wait after the fourth.
    for (const double delay : uploadDelays) {
        if (delay > 0) {
            if (alive.expired())
                co_return;
            co_await service->m_sleep(std::chrono::nanoseconds(BackendClient::jitteredDelay(delay)));
        }
        // The service may have gone or the run been cancelled during the wait, so this comes
        // before any further use of `service`.
        if (loop->cancelled || alive.expired())
            co_return;
        // User and session are read anew for each attempt: a changed user ends the run, while a
        // renewed session token is simply used.
        const std::optional<QString> userId = WyvraDataService::currentUserId();
        if (!userId || *userId != loop->userId)
            co_return;
        const std::optional<QString> session = sessionToken();
        if (!session)
            co_return;

        const UploadOutcome outcome = co_await service->uploadToken(loop->fcmToken, *session);
        // A sign-out while the request was out has the last word.
        if (loop->cancelled || alive.expired())
            co_return;
        if (outcome == UploadOutcome::uploaded) {
            // Built from the session this request was sent with, not from whatever is stored by
            // now.
            service->m_uploadedMarker = marker(loop->userId, loop->fcmToken, *session);
            co_return;
        }
        if (outcome == UploadOutcome::giveUp)
            co_return;
    }
}

// Uses no member of the service, only its by-value arguments, so it can finish after the service
// is destroyed. The caller checks for that before it uses the outcome.
QCoro::Task<PushService::UploadOutcome> PushService::uploadToken(QString fcmToken, QString sessionToken)
{
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QString::fromLatin1(tokenPath), "POST", 15s, sessionToken);
    if (!request)
        co_return UploadOutcome::giveUp;
    request->setHeader("Content-Type", "application/json");
    request->body = json::compactObject(json::Value{{"fcmToken", fcmToken}}).value_or(QByteArray());

    int status = 0;
    try {
        const platform::UrlDataResult result = co_await BackendClient::send(std::move(*request));
        status = result.response.statusCode;
    } catch (...) {
        co_return UploadOutcome::retryLater;
    }
    if (status >= 200 && status <= 299)
        co_return UploadOutcome::uploaded;
    // A timeout, rate limit or server error may pass, so these are tried again; other answers,
    // such as 401 or 404, would not change with the same request.
    if (status == 408 || status == 429 || status >= 500)
        co_return UploadOutcome::retryLater;
    co_return UploadOutcome::giveUp;
}

QCoro::Task<void> PushService::unregister(QString token)
{
    // Done before the first suspension, so no running loop can set the marker again while the
    // DELETE is out.
    cancelUploadLoop();
    m_uploadLoop.reset();
    m_uploadedMarker.reset();

    const std::optional<QString> session = token.isEmpty() ? sessionToken() : std::optional(token);
    if (!session)
        co_return;
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QString::fromLatin1(tokenPath), "DELETE", 15s, *session);
    if (!request)
        co_return;
    try {
        co_await BackendClient::send(std::move(*request));
    } catch (...) {
    }
}

QString PushService::jwtSessionId(const QString& jwt)
{
    const QStringList parts = jwt.split(u'.', Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return {};
    QString payload = parts.at(1);
    // A JWT uses the URL alphabet without padding; this restores plain base64. A part of 10
    // characters gets two "=" to reach 12.
    payload.replace(u'-', u'+').replace(u'_', u'/');
    while (payload.size() % 4 != 0)
        payload.append(u'=');
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    // Unreadable JSON gives an empty object and so "", the same as a missing or non-text "sid".
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    const QJsonValue sid = document.object().value(u"sid"_s);
    return sid.isString() ? sid.toString() : QString();
}

void PushService::willPresent(const QVariantMap& userInfo)
{
    recordNotificationId(userInfo);
}

void PushService::didReceive(const QVariantMap& userInfo)
{
    // Recorded here as well as in willPresent, so a click counts even if no showing was reported;
    // an id already listed is not added twice.
    recordNotificationId(userInfo);
    QMap<QString, QString> payload;
    for (const QString& key : {u"deepLink"_s, u"route"_s, u"type"_s, u"sessionId"_s}) {
        if (const auto text = payloadText(userInfo.value(key)))
            payload.insert(key, *text);
    }
    if (const auto destination = PushDestination::fromPayload(payload))
        PendingPushRoute::open(*destination);
}

} // namespace wyvra
