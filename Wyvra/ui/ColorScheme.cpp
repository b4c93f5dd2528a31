/*
 * Settles on light or dark from three sources in order of rank and tells listeners when the answer
 * moves. The portal's signal and a forced value both compare the scheme before and after, while a
 * palette change is passed on without comparing.
 */
#include "Wyvra/ui/ColorScheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace wyvra::ui {

namespace {

std::optional<Scheme> schemeFromPortal(std::optional<bool> prefersDark)
{
    if (!prefersDark)
        return std::nullopt;
    return *prefersDark ? Scheme::dark : Scheme::light;
}

} // namespace

ColorScheme& ColorScheme::shared()
{
    static auto* instance = new ColorScheme; // lives until exit, like the application
    return *instance;
}

// The portal member is declared before m_desktop and so is built first, which lets the initialiser
// query it.
ColorScheme::ColorScheme()
    : m_desktop(schemeFromPortal(m_portal.prefersDark()))
{
    if (qApp)
        qApp->installEventFilter(this);
    connect(&m_portal, &platform::ColorSchemePortal::changed, this, &ColorScheme::portalChanged);
}

Scheme ColorScheme::scheme() const
{
    if (m_forced)
        return *m_forced;
    if (m_desktop)
        return *m_desktop;
    // Lightness runs from 0 to 255, so a window colour of #202020 (32) counts as dark.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Scheme::dark : Scheme::light;
}

// An empty value lifts the force, and the portal's answer, kept up to date meanwhile, counts
// again.
void ColorScheme::force(std::optional<Scheme> scheme)
{
    const Scheme before = this->scheme();
    m_forced = scheme;
    if (this->scheme() != before)
        Q_EMIT changed();
}

void ColorScheme::portalChanged()
{
    const Scheme before = scheme();
    m_desktop = schemeFromPortal(m_portal.prefersDark());
    if (scheme() != before)
        Q_EMIT changed();
}

bool ColorScheme::eventFilter(QObject* watched, QEvent* event)
{
    // Without a portal the palette is the only sign of a change of scheme.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_forced && !m_desktop)
        Q_EMIT changed();
    // The event is only observed; the base returns false, so it still reaches its target.
    return QObject::eventFilter(watched, event);
}

} // namespace wyvra::ui
