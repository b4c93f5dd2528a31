#pragma once

#include "Wyvra/telemetry/UserNotificationCenter.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

class PushMessagingClient;

// Keeps the backend told of this device's push registration token for the signed-in user
// (POST /api/v1/push/token, at most four attempts about 0, 2, 8 and 30 s apart), withdraws it at
// sign-out (DELETE), and handles notifications shown and clicked: a click opens the destination
// its user info names. On Linux the push-messaging client holds no token, so nothing is uploaded
// and the in-app notifications' poll brings the news. Main thread only.
class PushService : public UserNotificationCenter::Delegate {
public:
    enum class UploadOutcome { uploaded, retryLater, giveUp };

    static constexpr std::array<double, 4> uploadDelays{0, 2, 8, 30};
    static constexpr auto tokenPath = "/api/v1/push/token";

    struct Dependencies {
        std::shared_ptr<PushMessagingClient> client; // none: the shipped one, which holds no token
        // Waits this long; none: a timer.
        std::function<QCoro::Task<void>(std::chrono::nanoseconds)> sleep;
    };

    // The one service, made on first use and made the delegate of the client and of the
    // notification centre (or the one a test installed).
    static PushService& shared();
    // Puts `service` in place of the shared one (nothing: the real one) and gives the one it
    // replaced, nothing when that was the real one. Tests only; the caller keeps ownership.
    static PushService* install(PushService* service);

    PushService();
    explicit PushService(Dependencies dependencies);
    ~PushService() override;
    PushService(const PushService&) = delete;
    PushService& operator=(const PushService&) = delete;

    // Becomes the delegate of its client and of the shared notification centre.
    void attach();

    // Asks the client for its token and uploads it when the backend does not have it yet.
    virtual void refreshToken();
    // Stops any upload and asks the backend to forget the registration of the session `token`
    // (empty: the stored session); failures are ignored.
    virtual QCoro::Task<void> unregister(QString token);
    // Notification permission, then registration with the push network.
    virtual void requestAuthorizationAndRegister();

    void uploadIfNeeded(const QString& fcmToken);
    QCoro::Task<UploadOutcome> uploadToken(QString fcmToken, QString sessionToken);
    // The "sid" claim of the token's payload, unverified; "" when there is none.
    static QString jwtSessionId(const QString& jwt);

    const std::optional<QString>& uploadedMarker() const { return m_uploadedMarker; }

    // UserNotificationCenter::Delegate
    void willPresent(const QVariantMap& userInfo) override;
    void didReceive(const QVariantMap& userInfo) override;

private:
    struct Loop;
    static QCoro::Task<void> runUploadLoop(std::weak_ptr<bool> alive, PushService* service, std::shared_ptr<Loop> loop);
    void cancelUploadLoop();

    std::shared_ptr<PushMessagingClient> m_client;
    std::function<QCoro::Task<void>(std::chrono::nanoseconds)> m_sleep;
    std::optional<QString> m_uploadedMarker;
    std::shared_ptr<Loop> m_uploadLoop; // the loop that runs or ran last
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};


} // namespace wyvra
