#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace wyvra {

// The user's connected work services (issue trackers and the like). Until integrations land,
// no connection can be fetched and no connection page exists.
class IntegrationsService : public ServiceSeam<IntegrationsService> {
public:
    struct Connection {
        QString id;
        QString provider; // "linear", "jira", ...
        QString accountLabel;
        QString connectedAt;
        bool needsReconnect = false;
    };

    // GET /integrations/connections: publishes the list and drops disconnected providers from the
    // assistant's stored work tools; nothing when the list could not be had.
    virtual QCoro::Task<std::optional<QList<Connection>>> fetchConnections();
    // The page of one provider's connections; nothing while there is none.
    virtual QWidget* connectionsPage(const QString& provider)
    {
        Q_UNUSED(provider);
        return nullptr;
    }

    QList<Connection> connections;

    // "Linear", "Jira", "Notion", "Vercel", else the id capitalised.
    static QString providerLabel(const QString& provider)
    {
        if (provider == QStringLiteral("linear"))
            return QStringLiteral("Linear");
        if (provider == QStringLiteral("jira"))
            return QStringLiteral("Jira");
        if (provider == QStringLiteral("notion"))
            return QStringLiteral("Notion");
        if (provider == QStringLiteral("vercel"))
            return QStringLiteral("Vercel");
        return provider.isEmpty() ? provider : provider.left(1).toUpper() + provider.mid(1);
    }
    static QString providerIcon(const QString& provider)
    {
        if (provider == QStringLiteral("linear"))
            return QStringLiteral("list.bullet.rectangle.portrait");
        if (provider == QStringLiteral("jira"))
            return QStringLiteral("checklist");
        if (provider == QStringLiteral("notion"))
            return QStringLiteral("doc.text");
        if (provider == QStringLiteral("vercel"))
            return QStringLiteral("triangle");
        return QStringLiteral("puzzlepiece.extension");
    }
};

inline QCoro::Task<std::optional<QList<IntegrationsService::Connection>>> IntegrationsService::fetchConnections()
{
    co_return std::nullopt;
}

} // namespace wyvra
