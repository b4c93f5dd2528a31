#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace wyvra {

// The one-time notices of the drawings' sync that the library shows as a banner. The sync raises
// them (it is not built yet, so none is raised); the banner's dismiss clears the message.
class InkSyncNotices final : public QObject {
    Q_OBJECT
public:
    static InkSyncNotices& shared()
    {
        static InkSyncNotices instance;
        return instance;
    }

    const std::optional<QString>& message() const { return m_message; }
    void setMessage(std::optional<QString> message)
    {
        if (message == m_message)
            return;
        m_message = std::move(message);
        Q_EMIT messageChanged();
    }

Q_SIGNALS:
    void messageChanged();

private:
    InkSyncNotices() = default;
    std::optional<QString> m_message;
};

} // namespace wyvra
