#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

namespace wyvra {

// One sign-in or connection in the desktop's browser, waiting for the browser to come back
// through a wyvra: link. The browser says nothing when the user gives up, so the wait also ends
// by cancel() and after its time limit. It ends once: with the link's query items, or with none
// (cancelled, timed out, no browser). Main thread.
class BrowserCallbackWait final : public QObject {
    Q_OBJECT
public:
    using QueryItems = QList<std::pair<QString, QString>>;

    // `expectedState`: the "state" the address we opened carries, which only the browser we sent
    // knows; the caller's rules decide what a link without it counts as.
    BrowserCallbackWait(std::optional<QString> expectedState, std::chrono::milliseconds limit, QObject* parent = nullptr);

    const std::optional<QString>& expectedState() const { return m_expectedState; }
    bool hasEnded() const { return m_ended; }
    // Ends the wait with these items; nothing once it has ended.
    void end(QueryItems items);
    void cancel() { end({}); }
    // The items it ended with: at once when it has ended, else when it ends.
    QCoro::Task<QueryItems> wait();

    // The query items of a link, decoded, in order.
    static QueryItems queryItems(const QUrl& url);
    // The value of the first item of that name; nothing when there is none or it is empty.
    static std::optional<QString> firstItem(const QString& name, const QueryItems& items);
    // Whether a link is one of ours at all (scheme wyvra).
    static bool isCallbackLink(const QUrl& url);

Q_SIGNALS:
    void ended(QueryItems items);

private:
    const std::optional<QString> m_expectedState;
    QTimer m_limit;
    QueryItems m_items;
    bool m_ended = false;
};

} // namespace wyvra
