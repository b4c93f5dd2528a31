/*
 * Derives the backend's base address and sets the backend's headers on requests for its host.
 * applyBackendHeaders compares the request's host with that of backendBaseURL and, on a match,
 * sets what backendHeaders builds. The Accept-Language value is worked out anew each time from the
 * user's preferred languages.
 */
#include "Wyvra/appgroup/BackendHeaders.h"

#include "platform/locale/PreferredLanguages.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlRequest.h"

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

// Also keeps the weights above zero: in steps of 0.2 the third tag gets 0.6, while a sixth would
// get 0.0, which in HTTP means not acceptable.
constexpr qsizetype maxLanguages = 3;

} // namespace

QUrl backendBaseURL()
{
    return platform::Hosts::backend().adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                               | QUrl::RemoveFragment);
}

QString acceptLanguage()
{
    // Language tags in the user's order of preference ("en-US", "hi-IN", ...). Not
    // QLocale::uiLanguages(): it adds script-expanded duplicates and loses LANGUAGE's later entries.
    return acceptLanguage(platform::preferredLanguages());
}

QString acceptLanguage(const QStringList& preferredLanguages)
{
    QStringList tags;
    for (const QString& tag : preferredLanguages) {
        // Counts distinct tags, so a repeated one does not use up a place: en-US, en-US, hi-IN,
        // fr-FR, de-DE gives en-US, hi-IN, fr-FR.
        if (tags.size() == maxLanguages)
            break;
        if (!tags.contains(tag))
            tags.append(tag);
    }
    if (tags.isEmpty())
        return u"en"_s;

    QStringList parts;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        if (i == 0)
            parts.append(tags[i]);
        else
            parts.append(tags[i] + u";q="_s + QString::asprintf("%.1f", 1.0 - 0.2 * double(i)));
    }
    return parts.join(u", "_s);
}

QMap<QByteArray, QByteArray> backendHeaders()
{
    return {
        {QByteArrayLiteral("X-Wyvra-Messages"), QByteArrayLiteral("1")},
        {QByteArrayLiteral("Accept-Language"), acceptLanguage().toUtf8()},
    };
}

void applyBackendHeaders(platform::UrlRequest& request)
{
    const QString host = request.url.host();
    // Empty hosts are turned away on both sides, since two of them would compare equal below and
    // the headers would be set.
    if (request.url.isEmpty() || host.isEmpty())
        return;
    const QUrl base = backendBaseURL();
    const QString backendHost = base.host();
    if (!base.isValid() || backendHost.isEmpty())
        return;
    // Outside providers and every other host never learn these headers; scheme and port do not count.
    if (host.compare(backendHost, Qt::CaseInsensitive) != 0)
        return;
    const auto headers = backendHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setHeader(it.key(), it.value());
}

} // namespace wyvra::WyvraDataService
