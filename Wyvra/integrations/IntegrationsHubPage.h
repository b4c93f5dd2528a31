#pragma once

#include "Wyvra/ui/IntegrationCardLabel.h"
#include "Wyvra/integrations/IntegrationsService.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace wyvra {

// The card of one work service: its label, what is connected and its status; it leads to the
// service's connections page unless the backend cannot connect it.
struct IntegrationProviderCard {
    QString subtitle;
    IntegrationCardLabel::Status status = IntegrationCardLabel::Status::none;
    bool enabled = true;
    static IntegrationProviderCard make(const QString& provider, const QList<IntegrationsService::Connection>& connections,
                                        std::optional<bool> configured);
};

// The connected services: the GitHub card, then one card per provider in the given order, drawn
// from the service's connections; the backend's providers say which can be connected.
class IntegrationsHubPage final : public QWidget {
    Q_OBJECT
public:
    // How a card opens its page (the settings stack); set by the shell.
    static inline std::function<void(QWidget* from, QWidget* page, const QString& title)> push;
    // The GitHub card at the top; none leaves it out.
    static inline std::function<QWidget*(QWidget* parent)> githubCard;

    explicit IntegrationsHubPage(QStringList oauthProviders = {QStringLiteral("linear"), QStringLiteral("jira")},
                                 QWidget* parent = nullptr);
    const QHash<QString, bool>& configured() const { return m_configured; }
    QCoro::Task<void> reload();
    // Refresh (F5, Ctrl+R, the context menu): a reload with its indicator shown until it ends.
    QCoro::Task<void> refresh();
    bool isRefreshing() const { return m_refreshes > 0; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    QStringList m_providers;
    QHash<QString, bool> m_configured;
    int m_refreshes = 0;
    QVBoxLayout* m_column = nullptr;
};

// One service's workspaces: the connected ones with Disconnect (after a confirmation), Connect,
// and what went wrong.
class IntegrationConnectionsPage final : public QWidget {
    Q_OBJECT
public:
    explicit IntegrationConnectionsPage(QString provider, QWidget* parent = nullptr);
    ~IntegrationConnectionsPage() override;

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    const std::optional<QString>& disconnectError() const { return m_disconnectError; }
    const std::optional<IntegrationsService::Connection>& pendingDisconnect() const { return m_pendingDisconnect; }

    QCoro::Task<void> load();
    QCoro::Task<void> connectFlow();
    QCoro::Task<void> disconnectFlow(IntegrationsService::Connection connection);
    void askDisconnect(const IntegrationsService::Connection& connection);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QList<IntegrationsService::Connection> providerConnections() const;

    QString m_provider;
    bool m_isLoading = true;
    std::optional<QString> m_loadError;
    std::optional<IntegrationsService::Connection> m_pendingDisconnect;
    std::optional<QString> m_disconnectError;
    QVBoxLayout* m_column = nullptr;
    bool m_loadedOnce = false;
};

} // namespace wyvra
