#pragma once

#include "platform/notify/ObserverRegistry.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace wyvra::platform {

// The in-process notification centre: named notifications with optional user information,
// delivered synchronously to the observers, always on the main thread.
class NotificationCenter final : public QObject {
    Q_OBJECT

public:
    struct Notification {
        QString name;
        QVariantMap userInfo;
    };
    using Callback = std::function<void(const Notification&)>;

    explicit NotificationCenter(QObject* parent = nullptr);

    // The process-wide centre, made on first use; it lives on the main thread until exit.
    static NotificationCenter& shared();

    // On the main thread every observer has run when post() returns. From another thread the
    // notification is handed to the main thread and post() returns at once.
    void post(const QString& name, const QVariantMap& userInfo = {});

    // Observes until stopObserving() or until the context is destroyed (a null context observes
    // until stopObserving()). The callback runs on the main thread.
    ObserverToken observe(const QString& name, QObject* context, Callback callback);
    void stopObserving(ObserverToken token);

private:
    void deliver(const Notification& notification);

    ObserverRegistry<Callback> m_observers;
};

} // namespace wyvra::platform
