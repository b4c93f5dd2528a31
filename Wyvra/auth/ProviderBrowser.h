#pragma once

#include "platform/oauth/BrowserAuthorization.h"

#include <QUrl>

class QWidget;

// The desktop's side of a sign-in in the system browser: opening the browser, and bringing our
// window back when the browser hands the user back.
namespace wyvra::ProviderBrowser {

// Opens the URL with the desktop's browser, or with the opener that replaced it.
bool open(const QUrl& url);

// Replaces the opener for the whole process (tests drive a browser of their own); an empty one
// restores the desktop's. Gives the opener it replaced (empty for the desktop's).
platform::oauth::BrowserOpener replaceOpener(platform::oauth::BrowserOpener opener);

// Raises and activates the window of `presenting`; nothing for null.
void raiseWindow(QWidget* presenting);

} // namespace wyvra::ProviderBrowser
