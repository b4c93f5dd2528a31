/*
 * Turns the browser's return through a link into one awaitable result. The time limit runs from
 * construction, not from wait(). Whether called directly, by cancel() or by the timer, end()
 * stores the items and emits ended, which resumes a pending wait().
 */
#include "Wyvra/core/BrowserCallbackWait.h"

#include <QCoro/QCoroSignal>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace wyvra {

BrowserCallbackWait::BrowserCallbackWait(std::optional<QString> expectedState, std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent)
    , m_expectedState(std::move(expectedState))
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &BrowserCallbackWait::cancel);
    m_limit.start(limit);
}

void BrowserCallbackWait::end(QueryItems items)
{
    if (m_ended)
        return;
    // Flag and items are set before the signal, so a slot that calls end() again changes nothing
    // and one that calls wait() gets the items.
    m_ended = true;
    m_limit.stop();
    m_items = std::move(items);
    Q_EMIT ended(m_items);
}

QCoro::Task<BrowserCallbackWait::QueryItems> BrowserCallbackWait::wait()
{
    // The signal comes only once, so awaiting it after the end would never resume.
    if (m_ended)
        co_return m_items;
    co_return co_await qCoro(this, &BrowserCallbackWait::ended);
}

BrowserCallbackWait::QueryItems BrowserCallbackWait::queryItems(const QUrl& url)
{
    QueryItems items;
    if (!url.isValid())
        return items;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        items.append({name, value});
    return items;
}

std::optional<QString> BrowserCallbackWait::firstItem(const QString& name, const QueryItems& items)
{
    // The first match decides even when empty: in "code=&code=abc", "code" gives nothing, not
    // "abc".
    for (const auto& [itemName, value] : items)
        if (itemName == name)
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    return std::nullopt;
}

bool BrowserCallbackWait::isCallbackLink(const QUrl& url)
{
    return url.scheme() == u"wyvra"_s;
}

} // namespace wyvra
