#pragma once

#include "Wyvra/core/BrowserCallbackWait.h"
#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/core/UserFacingError.h"
#include "platform/json/Field.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

#include <optional>
#include <tuple>

class QWidget;

namespace wyvra {

// Announces every change of the integrations service's published state (connections,
// isConnecting, connectFailure) to the pages that show it.
class IntegrationsChanges final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// The user's connected work services (issue trackers and the like) on the backend: the providers
// it offers, the user's connections, removing one, and the finish step of connecting. Main thread.
class IntegrationsService : public ServiceSeam<IntegrationsService> {
public:
    struct Connection {
        QString id;
        QString provider; // "linear", "jira", ...
        QString accountLabel;
        QString connectedAt;
        bool needsReconnect = false;
        friend bool operator==(const Connection&, const Connection&) = default;
        static constexpr auto jsonFields = std::tuple{
            json::field("id", &Connection::id), json::field("provider", &Connection::provider),
            json::field("accountLabel", &Connection::accountLabel), json::field("connectedAt", &Connection::connectedAt),
            json::field("needsReconnect", &Connection::needsReconnect)};
    };
    struct ProviderInfo {
        QString provider;
        QString label;
        bool configured = false;
        friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
        static constexpr auto jsonFields = std::tuple{json::field("provider", &ProviderInfo::provider),
                                                      json::field("label", &ProviderInfo::label),
                                                      json::field("configured", &ProviderInfo::configured)};
    };
    struct ConnectFailure {
        QString provider;
        QString message;
        friend bool operator==(const ConnectFailure&, const ConnectFailure&) = default;
    };

    // Every failure of the service: the sentence to show.
    class IntegrationsError final : public UserFacingError {
    public:
        explicit IntegrationsError(QString text)
            : m_text(std::move(text))
            , m_utf8(m_text.toUtf8())
        {
        }
        std::optional<QString> errorDescription() const override { return m_text; }
        const char* what() const noexcept override { return m_utf8.constData(); }
        const QString& text() const { return m_text; }

    private:
        QString m_text;
        QByteArray m_utf8;
    };

    // The standard-defaults key of the assistant's chosen work providers, ids joined by ",".
    static constexpr auto workProvidersKey = "wyvra_assistant_work_providers";

    virtual ~IntegrationsService() = default;

    // GET /integrations/providers; throws IntegrationsError.
    virtual QCoro::Task<QList<ProviderInfo>> fetchProviders();
    // GET /integrations/connections: replaces `connections` and prunes the work providers; throws
    // IntegrationsError and then leaves everything as it was.
    virtual QCoro::Task<QList<Connection>> loadConnections();
    // loadConnections, with nothing when the list could not be had.
    virtual QCoro::Task<std::optional<QList<Connection>>> fetchConnections();
    // DELETE /integrations/connections/<id>: drops the connection and prunes; throws IntegrationsError.
    virtual QCoro::Task<void> disconnect(QString connectionId);
    // The backend's half of connecting, once the provider sent us back: ok and the reason. A
    // missing code or state, or one other than expected, is "missing" without a request; any
    // failure of the request is "network".
    QCoro::Task<std::pair<bool, std::optional<QString>>> finishConnect(QString provider, std::optional<QString> code,
                                                                        std::optional<QString> state,
                                                                        std::optional<QString> expectedState);

    // The page of one provider's connections; nothing while there is none.
    virtual QWidget* connectionsPage(const QString& provider);
    // Where connectionsPage comes from (the pages sit in this folder but are filled in by the
    // shell, so that tests of other areas need none).
    static inline std::function<QWidget*(const QString& provider)> makeConnectionsPage;

    // The connection ceremony: the backend's connect address opened in the desktop's browser, the
    // provider's answer back through a wyvra: link (handleConnectCallback), then the finish step.
    // True when a connection was made; otherwise connectFailure says why. Never throws. Ends also
    // by cancelConnect and after connectWaitLimit without an answer, as a closed browser would.
    QCoro::Task<bool> connect(QString provider);
    // A wyvra: link from the browser. Taken only while a connect waits and only when its "state"
    // is the connect address's; one from a connect address without a state ends the attempt as
    // "missing". False for every other link, which goes on to the other handlers.
    bool handleConnectCallback(const QUrl& url);
    void cancelConnect();
    bool isWaitingForCallback() const;
    // Opens the connect address; false when nothing could open it. Tests put their own in place.
    std::function<bool(const QUrl&)> openBrowser;
    std::chrono::milliseconds connectWaitLimit = std::chrono::minutes(10);

    static IntegrationsChanges& changes();
    IntegrationsService();

    std::optional<QString> failureMessage(const QString& provider) const;
    using QueryItems = BrowserCallbackWait::QueryItems;
    // The value of the first item of that name; nothing when that item is empty.
    static std::optional<QString> firstItem(const QString& name, const QueryItems& items);
    void clearFailure(const QString& provider);

    QList<Connection> connections;
    std::optional<ConnectFailure> connectFailure;
    bool isConnecting = false;

    // "Linear", "Jira", "Notion", "Vercel", else each word of the id capitalised.
    static QString providerLabel(const QString& provider);
    static QString providerIcon(const QString& provider);
    static QString providerDescription(const QString& provider);
    // The sentence for a reason the provider, the backend or the finish step gave.
    static QString reasonMessage(const QString& label, const std::optional<QString>& reason);
    // Keeps only connected providers in the assistant's chosen work providers.
    static void pruneWorkProviders(const QList<Connection>& connections);
    // "/api/v1/integrations/" + the segments, each percent-encoded; nothing when a segment is empty, "."
    // or "..", or holds "/" (an id never names another path).
    static std::optional<QString> path(const QStringList& segments);

private:
    void setConnecting(bool connecting);
    QPointer<BrowserCallbackWait> m_attempt;
};

} // namespace wyvra
