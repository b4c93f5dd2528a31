#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace wyvra::platform {
struct UrlRequest;
}

// The backend's address and the two headers every request for the backend host carries.
namespace wyvra::WyvraDataService {

// https (or loopback http in local setups) + the backend host, no path.
QUrl backendBaseURL();
// Up to three preferred languages with weights: "en-US, hi-IN;q=0.8, fr-FR;q=0.6"; "en" when none.
QString acceptLanguage();
// The same from a given list of preferred languages.
QString acceptLanguage(const QStringList& preferredLanguages);
// "X-Wyvra-Messages": "1" and "Accept-Language": acceptLanguage().
QMap<QByteArray, QByteArray> backendHeaders();
// Sets both headers when the request goes to the backend host; leaves any other request alone.
void applyBackendHeaders(platform::UrlRequest& request);

} // namespace wyvra::WyvraDataService
