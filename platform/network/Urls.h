#pragma once

#include "platform/network/UrlError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace wyvra::platform {

// True for localhost and for addresses in 127.0.0.0/8 and ::1 (also IPv4-mapped).
bool isLoopback(const QUrl& url);

// Why a URL may not be sent: nothing for https, and for http to a loopback host; BadUrl for an
// invalid URL or one without a host, UnsupportedUrl for other schemes, and
// AppTransportSecurityRequiresSecureConnection for plain http to any other host.
std::optional<UrlError::Code> transportRefusal(const QUrl& url);

// Percent-encodes `segment` so that it stays exactly one path segment ("/", "?", "#", "%", spaces
// and everything but unreserved characters are encoded, as UTF-8). Nothing for "", "." and "..":
// URL parsers undo encoded dots, so those could still walk the path.
std::optional<QString> encodePathSegment(const QString& segment);

// name=value pairs joined with "&", in order; every character but the unreserved ones is
// percent-encoded, "+" included, which a server would otherwise read as a space. For queries and
// application/x-www-form-urlencoded bodies.
QByteArray formEncoded(const QList<std::pair<QString, QString>>& parameters);
// The URL without trailing slashes on its path ("https://host/" becomes "https://host").
QUrl withoutTrailingSlash(const QUrl& url);

// `base` (scheme, host, optional path prefix) followed by `encodedPath`, which begins with "/" and
// is already percent-encoded (see encodePathSegment); encodings are kept as written. An invalid
// QUrl when the path does not begin with "/" or the result is not a valid URL.
QUrl appendingPath(const QUrl& base, const QString& encodedPath);

} // namespace wyvra::platform
