#include "Wyvra/sync/SyncRequests.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendRequests.h"

#include <QJsonDocument>

namespace wyvra::LibrarySync {

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphen ? c != '-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QString documentPath(const QUuid& id)
{
    return QStringLiteral("/documents/by-uuid/") + uuidText(id);
}

std::optional<platform::UrlRequest> makeRequest(const QString& path, QByteArray method,
                                                const std::optional<QJsonObject>& body)
{
    const std::optional<QString> token = BackendClient::sessionToken();
    if (!token)
        return std::nullopt;
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QStringLiteral("/api/v1") + path, std::move(method), std::chrono::seconds(60), token);
    if (!request)
        return std::nullopt;
    request->setHeader("Content-Type", "application/json");
    if (body)
        request->body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    return request;
}

QString scopedKey(const char* prefix, const QString& scope)
{
    return QString::fromLatin1(prefix) + scope;
}

QString scopedKey(const char* prefix)
{
    return scopedKey(prefix, WyvraDataService::userScope());
}

} // namespace wyvra::LibrarySync
