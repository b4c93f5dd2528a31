#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

class QDBusMessage;

namespace wyvra::platform::detail {

// NotifyCenter's side of the session bus: sends the "Posted" signal and hands on those of other
// connections. Kept out of NotifyCenter.h so that callers never see D-Bus.
class NotifyBusLink final : public QObject {
    Q_OBJECT

public:
    // Null when the bus cannot be reached; the reason is in error.
    static NotifyBusLink* open(QDBusConnection connection, std::function<void(const QString&)> onPosted,
                               QString* error);
    ~NotifyBusLink() override;

    void send(const QString& name);
    void flush();

private Q_SLOTS:
    // QtDBus connects signals by slot signature only.
    void onPosted(const QString& name, const QDBusMessage& message);

private:
    NotifyBusLink(QDBusConnection connection, std::function<void(const QString&)> onPosted);

    QDBusConnection m_connection;
    std::function<void(const QString&)> m_onPosted;
};

} // namespace wyvra::platform::detail
