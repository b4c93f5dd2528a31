#pragma once

#include "platform/desktop/ColorSchemePortal.h"

#include <QObject>

#include <optional>

namespace wyvra::ui {

enum class Scheme { light, dark };

// Whether the desktop asks for light or dark windows. Read from the desktop's settings portal
// (platform::ColorSchemePortal) and followed while it changes; without a portal, from the
// lightness of the application palette's window colour. A forced
// scheme (the picture tool, tests) wins over both.
class ColorScheme final : public QObject {
    Q_OBJECT
public:
    static ColorScheme& shared();

    Scheme scheme() const;
    bool isDark() const { return scheme() == Scheme::dark; }

    // Forces a scheme; nothing follows the desktop again.
    void force(std::optional<Scheme> scheme);

Q_SIGNALS:
    void changed();

private:
    ColorScheme();
    void portalChanged();
    bool eventFilter(QObject* watched, QEvent* event) override;

    platform::ColorSchemePortal m_portal;
    std::optional<Scheme> m_forced;
    std::optional<Scheme> m_desktop; // what the portal said, when it answered
};

} // namespace wyvra::ui
