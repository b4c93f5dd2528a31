#pragma once

#include "platform/network/detail/Exchange.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QTimer>

#include <memory>

class QNetworkReply;
class QNetworkRequest;
class QSaveFile;

namespace wyvra::platform::detail {

// One request on the network thread: waits for connectivity when asked to, sends, watches the
// idle and total timers, hands the body on as it arrives and ends the shared state exactly once.
// A child of its SessionCore; deletes itself when it has ended.
class ExchangeJob final : public QObject {
public:
    ExchangeJob(SessionCore& core, std::shared_ptr<ExchangeState> state, ExchangeOrder order);
    ~ExchangeJob() override;

    void start();
    void cancel();
    // A stream's reader took what waited: reading goes on.
    void readOn();

private:
    void send();
    QNetworkRequest networkRequest() const;
    void onConnectivityChanged();
    void onTotalTimeout();
    void onMetaDataChanged();
    void onReadyRead();
    void onRedirected(const QUrl& url);
    void onFinished();
    void restartIdleTimer();
    void publishResponse();
    void readAvailable();
    bool waitsForReader();
    bool consume(const QByteArray& data);
    void failOverLimit();
    void end(std::optional<UrlError> failure);

    SessionCore& m_core;
    std::shared_ptr<ExchangeState> m_state;
    ExchangeOrder m_order;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_download;
    QTimer m_idleTimer;
    QTimer m_totalTimer;
    QMetaObject::Connection m_connectivity;
    QList<QSslError> m_sslErrors;
    qint64 m_limit = 0;  // body bytes the answer may bring
    qint64 m_received = 0;  // body bytes taken from the reply
    bool m_responsePublished = false;
    bool m_waitingForReader = false;
    bool m_ended = false;
};

} // namespace wyvra::platform::detail
