/*
 * Routes URLs through one process-wide replaceable opener, falling back to QDesktopServices while
 * that slot is empty, and brings a widget's top-level window to the front.
 */
#include "Wyvra/auth/ProviderBrowser.h"

#include <QDesktopServices>
#include <QWidget>

namespace wyvra::ProviderBrowser {

namespace {

// Main thread only, like every sign-in.
platform::oauth::BrowserOpener& replacement()
{
    static platform::oauth::BrowserOpener opener;
    return opener;
}

} // namespace

bool open(const QUrl& url)
{
    if (const auto& opener = replacement())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

platform::oauth::BrowserOpener replaceOpener(platform::oauth::BrowserOpener opener)
{
    return std::exchange(replacement(), std::move(opener));
}

void raiseWindow(QWidget* presenting)
{
    if (!presenting)
        return;
    QWidget* window = presenting->window();
    // raise() does not restore a minimized window, so that has to happen first.
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace wyvra::ProviderBrowser
