/*
 * Decides which URLs may be sent and builds encoded ones from parts. transportRefusal asks
 * isLoopback before it lets plain http through, and appendingPath strips its base with
 * withoutTrailingSlash, so the slash at the join comes from the new path. The functions share no
 * state.
 */
#include "platform/network/Urls.h"

#include <QHostAddress>

namespace wyvra::platform {

bool isLoopback(const QUrl& url)
{
    QString host = url.host().toLower();
    // A full host name may end in a dot: "LOCALHOST." still has to match.
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty())
        return false;
    if (host == QLatin1StringView("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<UrlError::Code> transportRefusal(const QUrl& url)
{
    if (url.isEmpty() || !url.isValid())
        return UrlError::BadUrl;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1StringView("https") && scheme != QLatin1StringView("http"))
        return UrlError::UnsupportedUrl;
    if (url.host().isEmpty())
        return UrlError::BadUrl;
    if (scheme == QLatin1StringView("http") && !isLoopback(url))
        return UrlError::AppTransportSecurityRequiresSecureConnection;
    return std::nullopt;
}

std::optional<QString> encodePathSegment(const QString& segment)
{
    if (segment.isEmpty() || segment == QLatin1StringView(".") || segment == QLatin1StringView(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

QUrl withoutTrailingSlash(const QUrl& url)
{
    // In encoded form "%2F" is no slash: "/a%2F/" becomes "/a%2F".
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    QUrl result = url;
    result.setPath(path, QUrl::TolerantMode);
    return result;
}

QUrl appendingPath(const QUrl& base, const QString& encodedPath)
{
    if (!base.isValid() || !encodedPath.startsWith(u'/'))
        return {};
    const QByteArray prefix = withoutTrailingSlash(base).toEncoded();
    QUrl url = QUrl::fromEncoded(prefix + encodedPath.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host() != base.host())
        return {};
    return url;
}

QByteArray formEncoded(const QList<std::pair<QString, QString>>& parameters)
{
    QByteArray encoded;
    for (const auto& [name, value] : parameters) {
        // Works for empty pairs too, as each pair leaves at least "=".
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return encoded;
}

} // namespace wyvra::platform
