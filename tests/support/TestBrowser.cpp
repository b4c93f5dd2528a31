/*
 * Takes over the application's browser opener while the object lives and turns an opened URL into
 * a network request. The URL is recorded at once, but its page joins m_visits only when the reply
 * has finished, so tests wait on either list while events are served.
 */
#include "tests/support/TestBrowser.h"

#include "Wyvra/auth/ProviderBrowser.h"
#include "tests/support/EventLoopWait.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace wyvra::testing {

namespace {

TestBrowser::Visit visitOf(QNetworkReply* reply)
{
    return TestBrowser::Visit{
        reply->url(),
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        reply->readAll(),
    };
}

} // namespace

TestBrowser::TestBrowser()
{
    m_replaced = ProviderBrowser::replaceOpener(opener());
}

TestBrowser::~TestBrowser()
{
    // Puts back what construction replaced, so instances that overlap have to end in reverse
    // order.
    ProviderBrowser::replaceOpener(std::move(m_replaced));
}

platform::oauth::BrowserOpener TestBrowser::opener()
{
    // The pointer turns null with the browser, so an opener that a flow keeps longer reports
    // false.
    return [browser = QPointer<TestBrowser>(this)](const QUrl& url) { return browser && browser->open(url); };
}

bool TestBrowser::open(const QUrl& url)
{
    // A refused URL is not recorded, so waitForOpened() does not count it.
    if (m_behaviour == Behaviour::cannotOpen)
        return false;
    m_opened.append(url);
    if (m_behaviour == Behaviour::stayAway)
        return true;

    QNetworkRequest request(url);
    // Follows redirects, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        m_visits.append(visitOf(reply));
        // Deleted later because the reply is still emitting this signal.
        reply->deleteLater();
    });
    return true;
}

bool TestBrowser::waitForOpened(qsizetype count, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return m_opened.size() >= count; }, timeout);
}

bool TestBrowser::waitForVisits(qsizetype count, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return m_visits.size() >= count; }, timeout);
}

TestBrowser::Visit TestBrowser::fetch(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network.get(request);
    waitUntil([reply] { return reply->isFinished(); });
    Visit visit = visitOf(reply);
    reply->deleteLater();
    return visit;
}

} // namespace wyvra::testing
