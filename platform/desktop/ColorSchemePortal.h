#pragma once

#include <QObject>

#include <optional>

class QDBusMessage;

namespace wyvra::platform {

// The desktop's light or dark preference from its settings portal ("org.freedesktop.appearance"
// "color-scheme" of org.freedesktop.portal.Settings on the session bus): read once when made,
// then followed while it changes.
class ColorSchemePortal final : public QObject {
    Q_OBJECT
public:
    explicit ColorSchemePortal(QObject* parent = nullptr);

    // True when the desktop prefers dark windows, false when it prefers light ones or says it has
    // no preference; nothing when no portal answered or its value was not a number.
    std::optional<bool> prefersDark() const { return m_prefersDark; }

Q_SIGNALS:
    // The portal announced a new value (possibly the same as before).
    void changed();

private Q_SLOTS:
    void settingChanged(const QDBusMessage& signal);

private:
    std::optional<bool> m_prefersDark;
};

} // namespace wyvra::platform
