/*
 * Talks to the backend about connected work services and runs the browser sign-in that adds one.
 * Requests are built, sent and decoded by helpers that turn failures into an IntegrationsError
 * with a sentence to show. A connect goes in steps: a start request returns an address, the
 * browser opens it, a callback link ends the wait, and a finish request may hand over the code.
 * The service holds the connection list, the connecting flag and the last connect failure; it
 * updates them before it emits changed(), because listeners read them back from it.
 */
#include "Wyvra/integrations/IntegrationsService.h"

#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrlQuery>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("IntegrationsService", text);
}

// The providers arrive inside an object, unlike the connections, which are decoded as a bare list.
struct Wrapper {
    QList<IntegrationsService::ProviderInfo> providers;
    static constexpr auto jsonFields = std::tuple{json::field("providers", &Wrapper::providers)};
};
struct StartResponse {
    QString connectUrl;
    static constexpr auto jsonFields = std::tuple{json::field("connectUrl", &StartResponse::connectUrl)};
};
// ok counts as false unless the reply sets it; reason is a code that reasonMessage() turns into a
// sentence.
struct FinishResponse {
    bool ok = false;
    std::optional<QString> reason;
    static constexpr auto jsonFields = std::tuple{json::field("ok", &FinishResponse::ok),
                                                  json::field("reason", &FinishResponse::reason)};
};

QString signInToUse() { return tr("Sign in to Wyvra to use integrations."); }

// Throws signInText before anything is sent if there is no session token, path() refused a
// segment, or the client returns no request. The callers are coroutines, so the throw reaches
// whoever awaits their task.
platform::UrlRequest makeRequest(const std::optional<QString>& path, QByteArray method,
                                 const std::optional<QJsonObject>& body, const QString& signInText)
{
    const std::optional<QString> token = BackendClient::sessionToken();
    std::optional<platform::UrlRequest> request;
    if (token && path)
        request = BackendClient::requestForPath(*path, std::move(method), 20s, token);
    if (!request)
        throw IntegrationsService::IntegrationsError(signInText);
    request->setHeader("Content-Type", "application/json");
    if (body)
        request->body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    return std::move(*request);
}

// The body of a 2xx answer; the sentences of the other outcomes are thrown.
QCoro::Task<QByteArray> answer(platform::UrlRequest request)
{
    platform::UrlDataResult result;
    try {
        result = co_await BackendClient::send(std::move(request));
    } catch (...) {
        // Whatever send() throws is replaced by this one sentence, so callers have a single error
        // type to deal with.
        throw IntegrationsService::IntegrationsError(
            tr("Couldn't reach Wyvra right now. Check your connection and try again."));
    }
    const int status = result.response.statusCode;
    if (status >= 200 && status <= 299)
        co_return result.body;
    // A 4xx answer may carry the server's own sentence, which is passed on as it is. Other
    // statuses get the general one: a 503 does so even if its body holds a message.
    if (status >= 400 && status <= 499) {
        if (const std::optional<QString> message = FriendlyError::serverMessage(result.body))
            throw IntegrationsService::IntegrationsError(*message);
    }
    throw IntegrationsService::IntegrationsError(tr("Something went wrong. Please try again."));
}

// Reports a body that cannot be decoded as T with the same error type as a failed request.
template <typename T>
T decoded(const QByteArray& body)
{
    std::optional<T> value = json::decode<T>(body).toOptional();
    if (!value)
        throw IntegrationsService::IntegrationsError(tr("Couldn't read the response. Please try again."));
    return std::move(*value);
}

} // namespace

// Percent-encodes each segment and joins them below the common prefix: "connections" and "a b"
// give /api/v1/integrations/connections/a%20b. One unusable segment refuses the whole path. The
// dots need their own test because encoding leaves them unchanged.
std::optional<QString> IntegrationsService::path(const QStringList& segments)
{
    QString path = u"/api/v1/integrations"_s;
    for (const QString& segment : segments) {
        // "." and ".." would be resolved away and reach another address.
        if (segment.isEmpty() || segment.contains(u'/') || segment == u"."_s || segment == u".."_s)
            return std::nullopt;
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    return path;
}

QCoro::Task<QList<IntegrationsService::ProviderInfo>> IntegrationsService::fetchProviders()
{
    // Named, not temporaries inside co_await: GCC 12 mishandles those.
    platform::UrlRequest request = makeRequest(path(QStringList(u"providers"_s)), "GET", std::nullopt, signInToUse());
    const QByteArray body = co_await answer(std::move(request));
    co_return decoded<Wrapper>(body).providers;
}

QCoro::Task<QList<IntegrationsService::Connection>> IntegrationsService::loadConnections()
{
    platform::UrlRequest request = makeRequest(path(QStringList(u"connections"_s)), "GET", std::nullopt, signInToUse());
    const QByteArray body = co_await answer(std::move(request));
    QList<Connection> list = decoded<QList<Connection>>(body);
    // Reached only with a decoded answer, so a failed load leaves the old list. The stored
    // provider choice is pruned before the signal, so listeners find both up to date.
    connections = list;
    pruneWorkProviders(connections);
    Q_EMIT changes().changed();
    co_return list;
}

// The quiet form of loadConnections(): nullopt stands for a failure, while an empty list means
// that nothing is connected. On success the service's list is replaced and the signal emitted all
// the same.
QCoro::Task<std::optional<QList<IntegrationsService::Connection>>> IntegrationsService::fetchConnections()
{
    std::optional<QList<Connection>> list;
    try {
        list = co_await loadConnections();
    } catch (const IntegrationsError&) {
    }
    co_return list;
}

QCoro::Task<void> IntegrationsService::disconnect(QString connectionId)
{
    QStringList segments(u"connections"_s);
    segments.append(connectionId);
    platform::UrlRequest request =
        makeRequest(path(segments), "DELETE", std::nullopt, tr("Sign in to Wyvra to manage integrations."));
    co_await answer(std::move(request));
    // answer() throws for anything but a 2xx, so the local entry goes only once the backend has
    // accepted the deletion. The provider stays in the stored choice while another of its
    // workspaces remains.
    connections.removeIf([&connectionId](const Connection& connection) { return connection.id == connectionId; });
    pruneWorkProviders(connections);
    Q_EMIT changes().changed();
}

// Gives ok and a reason code instead of throwing, so connect() can word each failure through
// reasonMessage(). The code is sent only if the state equals the expected one; an absent code or
// state, or a different state, gives "missing".
QCoro::Task<std::pair<bool, std::optional<QString>>> IntegrationsService::finishConnect(
    QString provider, std::optional<QString> code, std::optional<QString> state, std::optional<QString> expectedState)
{
    using Outcome = std::pair<bool, std::optional<QString>>;
    if (!code || code->isEmpty() || !state || !expectedState || *state != *expectedState)
        co_return Outcome(false, u"missing"_s);
    std::optional<FinishResponse> finish;
    try {
        QJsonObject body;
        body.insert(u"code"_s, *code);
        body.insert(u"state"_s, *state);
        QStringList segments(provider);
        segments.append(u"connect"_s);
        segments.append(u"finish"_s);
        platform::UrlRequest request = makeRequest(path(segments), "POST", body, signInToUse());
        const QByteArray reply = co_await answer(std::move(request));
        finish = decoded<FinishResponse>(reply);
    } catch (...) {
        finish.reset();
    }
    // Being signed out, an unreachable backend, an error status and an unreadable reply all come
    // out as "network".
    if (!finish)
        co_return Outcome(false, u"network"_s);
    co_return Outcome(finish->ok, finish->reason);
}

IntegrationsService::IntegrationsService()
    : openBrowser([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

IntegrationsChanges& IntegrationsService::changes()
{
    static IntegrationsChanges* notifier = new IntegrationsChanges; // lives until exit
    return *notifier;
}

// Null without a factory, which tells the hub to make its own page.
QWidget* IntegrationsService::connectionsPage(const QString& provider)
{
    return makeConnectionsPage ? makeConnectionsPage(provider) : nullptr;
}

std::optional<QString> IntegrationsService::firstItem(const QString& name, const QueryItems& items)
{
    return BrowserCallbackWait::firstItem(name, items);
}

namespace {

IntegrationsService::QueryItems queryItemsOf(const QUrl& url)
{
    return BrowserCallbackWait::queryItems(url);
}

} // namespace

void IntegrationsService::setConnecting(bool connecting)
{
    isConnecting = connecting;
    Q_EMIT changes().changed();
}

bool IntegrationsService::isWaitingForCallback() const
{
    return m_attempt && !m_attempt->hasEnded();
}

void IntegrationsService::cancelConnect()
{
    if (m_attempt)
        m_attempt->cancel();
}

// Returns whether the link was taken. One with the wrong state is refused without ending the
// attempt, so the wait goes on for the right one.
bool IntegrationsService::handleConnectCallback(const QUrl& url)
{
    if (!isWaitingForCallback() || !BrowserCallbackWait::isCallbackLink(url))
        return false;
    const QueryItems items = queryItemsOf(url);
    // The items made up here pass the ok check in connect() and lead it to finishConnect(), which
    // finds no code and reports "missing".
    if (!m_attempt->expectedState()) {
        // Nothing can tell this link is ours; it ends the attempt without connecting anything.
        m_attempt->end({{u"ok"_s, u"1"_s}, {u"finish"_s, u"1"_s}});
        return true;
    }
    // Any local program can open a wyvra: link: only the browser we sent knows the state.
    if (firstItem(u"state"_s, items) != m_attempt->expectedState())
        return false;
    m_attempt->end(items);
    return true;
}

QCoro::Task<bool> IntegrationsService::connect(QString provider)
{
    const QString label = providerLabel(provider);
    const QString startFailed = tr("Couldn't start the %1 connection. Please try again.").arg(label);
    // Stores the failure before setConnecting() signals, so the pages find the message when they
    // redraw. The provider it refers to lives in the coroutine's frame and stays valid across the
    // waits.
    auto fail = [this, &provider](const QString& text) {
        connectFailure = ConnectFailure{provider, text};
        setConnecting(false);
        return false;
    };
    cancelConnect(); // a browser still open for an earlier attempt no longer counts
    // Set directly, because setConnecting() would signal while the old failure is still there.
    // clearFailure() signals only if it drops one, so the signal after it is needed.
    isConnecting = true;
    clearFailure(provider);
    Q_EMIT changes().changed();

    std::optional<StartResponse> start;
    std::optional<QString> startError;
    try {
        QStringList segments(provider);
        segments.append(u"connect"_s);
        segments.append(u"start"_s);
        QJsonObject body;
        body.insert(u"finish"_s, u"app"_s);
        platform::UrlRequest request = makeRequest(path(segments), "POST", body, signInToUse());
        QCoro::Task<QByteArray> sending = answer(std::move(request));
        const QByteArray reply = co_await std::move(sending);
        start = decoded<StartResponse>(reply);
    } catch (const IntegrationsError& error) {
        // The error's own sentence, such as the one asking the user to sign in, goes before the
        // general start failure.
        startError = error.text();
    } catch (...) {
        startError = startFailed;
    }
    if (!start)
        co_return fail(startError.value_or(startFailed));

    // Strict parsing rejects a malformed address instead of repairing it. QUrl lower-cases the
    // scheme, so one written in capitals still passes the comparison below.
    const QUrl connectUrl(start->connectUrl, QUrl::StrictMode);
    // Only a web page is opened: any other scheme would hand the address to some other program.
    if (!connectUrl.isValid() || connectUrl.host().isEmpty()
        || (connectUrl.scheme() != u"https"_s && connectUrl.scheme() != u"http"_s))
        co_return fail(startFailed);

    // Read from the address about to be opened: with state=abc in its query, the callback must
    // bring state=abc too. Without a state the attempt cannot succeed.
    const std::optional<QString> expectedState = firstItem(u"state"_s, queryItemsOf(connectUrl));
    auto* attempt = new BrowserCallbackWait(expectedState, connectWaitLimit, &changes());
    // Stored before the browser opens, so that a quick callback finds the attempt; the signal lets
    // the pages offer Cancel.
    m_attempt = attempt;
    Q_EMIT changes().changed();
    // If the browser does not open, no callback will come, so the attempt is ended here and not
    // left to its time limit.
    if (!openBrowser || !openBrowser(connectUrl))
        attempt->cancel();
    QCoro::Task<QueryItems> waiting = attempt->wait();
    const QueryItems items = co_await std::move(waiting);
    // Deferred to the event loop, since this may resume from within a call on the attempt itself.
    attempt->deleteLater();

    // Only an ok of exactly "1" goes on; an absent one is a failure too.
    if (firstItem(u"ok"_s, items) != u"1"_s)
        co_return fail(reasonMessage(label, firstItem(u"reason"_s, items)));
    // With finish=1 the code still has to be sent to the backend; without it, ok alone counts as
    // connected.
    if (firstItem(u"finish"_s, items) == u"1"_s) {
        std::optional<QString> code = firstItem(u"code"_s, items);
        std::optional<QString> state = firstItem(u"state"_s, items);
        QCoro::Task<std::pair<bool, std::optional<QString>>> finishing = finishConnect(provider, code, state, expectedState);
        const auto [ok, reason] = co_await std::move(finishing);
        if (!ok)
            co_return fail(reasonMessage(label, reason));
    }
    // Cleared whichever provider it belongs to, and before the signal. The connection list is not
    // fetched here; that is left to the caller.
    connectFailure.reset();
    setConnecting(false);
    co_return true;
}

std::optional<QString> IntegrationsService::failureMessage(const QString& provider) const
{
    // The service keeps one failure in all, so it is matched by provider to keep it off another
    // provider's page.
    if (connectFailure && connectFailure->provider == provider)
        return connectFailure->message;
    return std::nullopt;
}

void IntegrationsService::clearFailure(const QString& provider)
{
    // Signals only when something was cleared, so closing one provider's page neither loses
    // another's message nor causes a redraw.
    if (connectFailure && connectFailure->provider == provider) {
        connectFailure.reset();
        Q_EMIT changes().changed();
    }
}

QString IntegrationsService::providerLabel(const QString& provider)
{
    if (provider == u"linear"_s)
        return u"Linear"_s;
    if (provider == u"jira"_s)
        return u"Jira"_s;
    if (provider == u"notion"_s)
        return u"Notion"_s;
    if (provider == u"vercel"_s)
        return u"Vercel"_s;
    // Other names are lower-cased and each word then gets a capital: "google DRIVE" becomes
    // "Google Drive". Only white space starts a new word, so "my_tool" becomes "My_tool".
    QString label = provider.toLower();
    bool wordStart = true;
    for (QChar& c : label) {
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        if (wordStart)
            c = c.toUpper();
        wordStart = false;
    }
    return label;
}

QString IntegrationsService::providerIcon(const QString& provider)
{
    if (provider == u"linear"_s)
        return u"list.bullet.rectangle.portrait"_s;
    if (provider == u"jira"_s)
        return u"checklist"_s;
    if (provider == u"notion"_s)
        return u"doc.text"_s;
    if (provider == u"vercel"_s)
        return u"triangle"_s;
    return u"puzzlepiece.extension"_s;
}

QString IntegrationsService::providerDescription(const QString& provider)
{
    if (provider == u"linear"_s)
        return tr("Ask about your issues, sprints and assignments");
    if (provider == u"jira"_s)
        return tr("Ask about your tickets, projects and status");
    return tr("Connect to ask Wyvra about your work");
}

// The codes come from the callback link, the backend's finish reply and finishConnect() itself. No
// code, or one that is not listed, gives the closing sentence.
QString IntegrationsService::reasonMessage(const QString& label, const std::optional<QString>& reason)
{
    const QString r = reason.value_or(QString());
    if (reason) {
        if (r == u"denied"_s)
            return tr("The %1 connection was cancelled.").arg(label);
        if (r == u"expired"_s)
            return tr("The connection link expired. Click Connect and finish within 10 minutes.");
        if (r == u"missing"_s)
            return tr("%1 didn't send the details we needed. Please try connecting again.").arg(label);
        if (r == u"config"_s)
            return tr("%1 isn't fully configured on the Wyvra server yet. Please try again later.").arg(label);
        if (r == u"network"_s)
            return tr("Our server couldn't reach %1. Please try again in a moment.").arg(label);
        if (r == u"no_sites"_s)
            return tr("No Jira sites were shared with Wyvra. Connect again and make sure you select a site.");
        if (r == u"mismatch"_s)
            return tr("This connection was started from a different Wyvra account. Click Connect to start it again from this one.");
        if (r == u"update_required"_s)
            return tr("Update Wyvra to the latest version, then connect %1 again.").arg(label);
        // "provider_" has nine characters, so mid(9) keeps what follows: "provider_timeout" for
        // Jira reads "Jira returned an error (timeout). Please try again."
        if (r.startsWith(u"provider_"_s))
            return label + u" returned an error ("_s + r.mid(9) + u"). Please try again."_s;
    }
    return tr("We couldn't complete the %1 connection. Please try again.").arg(label);
}

// Takes providers out of the stored choice and never adds one. It needs the connections of all
// providers: given one provider's list, it would drop the others.
void IntegrationsService::pruneWorkProviders(const QList<Connection>& connections)
{
    const QString key = QString::fromLatin1(workProvidersKey);
    const std::optional<QString> stored = platform::Defaults::standard()->string(key);
    if (!stored || stored->isEmpty())
        return;
    QSet<QString> connected;
    for (const Connection& connection : connections)
        connected.insert(connection.provider);
    // The stored order is kept: "linear,jira" with only jira connected becomes "jira", and with
    // neither connected an empty string.
    QStringList kept;
    for (const QString& piece : stored->split(u',', Qt::SkipEmptyParts)) {
        if (connected.contains(piece))
            kept.append(piece);
    }
    const QString joined = kept.join(u',');
    // Writes only on a difference, so a load that changes nothing leaves the settings untouched.
    if (joined != *stored)
        platform::Defaults::standard()->setString(key, joined);
}

} // namespace wyvra

