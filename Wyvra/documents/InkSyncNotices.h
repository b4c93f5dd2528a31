#pragma once

#include "platform/defaults/Defaults.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra {

// The one-time notices of the drawings' sync that the library shows as a banner, each key shown
// once on this device (the keys shown are kept, the newest 200, for every user alike); the
// banner's dismiss clears the message.
class InkSyncNotices final : public QObject {
    Q_OBJECT
public:
    static InkSyncNotices& shared()
    {
        static InkSyncNotices instance;
        return instance;
    }

    static constexpr auto shownKey = "wyvra_ink_sync_notices_shown_v1";
    static constexpr qsizetype shownKept = 200;

    // Shows `message` unless a notice of `key` was shown before.
    void show(const QString& message, const QString& key)
    {
        const auto defaults = platform::Defaults::standard();
        QStringList shown = defaults->stringArray(QString::fromLatin1(shownKey)).value_or(QStringList());
        if (shown.contains(key))
            return;
        shown.append(key);
        if (shown.size() > shownKept)
            shown = shown.mid(shown.size() - shownKept); // the oldest go first
        defaults->setStringArray(QString::fromLatin1(shownKey), shown);
        setMessage(message);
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
