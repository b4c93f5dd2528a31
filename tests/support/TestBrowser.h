#pragma once

#include "platform/oauth/BrowserAuthorization.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <chrono>

namespace wyvra::testing {

// Stands in for the user's browser in sign-in tests. While it lives it is the application's
// browser (ProviderBrowser); opener() serves flows run directly. "Opening" a URL fetches it on the
// test's thread and follows the provider's redirect to our loopback listener, as a browser would
// once the user has consented.
class TestBrowser final : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        follow,     // fetches the page and follows its redirects
        stayAway,   // opens, but the user never comes back
        cannotOpen, // no browser could be opened
    };

    // What a fetched page ended on.
    struct Visit {
        QUrl url;   // after redirects
        int status = 0;
        QByteArray body;
    };

    TestBrowser();
    ~TestBrowser() override;

    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    platform::oauth::BrowserOpener opener();

    QList<QUrl> openedUrls() const { return m_opened; }
    QList<Visit> visits() const { return m_visits; }
    bool waitForOpened(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
    bool waitForVisits(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

    // Fetches one URL without following redirects and waits for the answer (stray requests).
    Visit fetch(const QUrl& url);

private:
    bool open(const QUrl& url);

    QNetworkAccessManager m_network;
    Behaviour m_behaviour = Behaviour::follow;
    QList<QUrl> m_opened;
    QList<Visit> m_visits;
    platform::oauth::BrowserOpener m_replaced;
};

} // namespace wyvra::testing
