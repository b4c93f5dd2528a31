/*
 * Signs a user in through the browser and trades the returned code for tokens, as one coroutine
 * per run. run() cancels the previous attempt, makes a new one and starts authorize(), which
 * listens, opens the browser, waits on handBack(), checks the redirect and posts the code to the
 * token endpoint. The attempt is the shared state: the redirect, the wait limit and cancel() all
 * meet in its end(), which wakes the coroutine. Failures the code expects come back as an
 * AuthorizationFailure value.
 */
#include "platform/oauth/BrowserAuthorization.h"

#include "platform/json/Jwt.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"
#include "platform/oauth/LoopbackRedirectListener.h"
#include "platform/oauth/Pkce.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra::platform::oauth {

using Kind = AuthorizationFailure::Kind;

namespace detail {

// One run: the loopback listener, the wait limit and the cancel token of the token request. The
// run's coroutine owns it; the flow object only points at it to cancel it.
class Attempt final : public QObject {
public:
    // How the wait for the browser ended: the redirect, or the reason it was cancelled.
    struct HandBack {
        std::optional<QUrlQuery> redirect;
        QString cancelReason;
    };

    Attempt()
    {
        connect(&m_listener, &LoopbackRedirectListener::redirected, this, [this](const QUrlQuery& query) {
            end(HandBack{query, {}});
        });
        m_waitLimit.setSingleShot(true);
        connect(&m_waitLimit, &QTimer::timeout, this, [this] {
            end(HandBack{std::nullopt, u"no answer from the browser in time"_s});
        });
    }

    bool listen() { return m_listener.listen(); }
    QUrl redirectUri() const { return m_listener.redirectUri(); }
    const UrlCancelToken& cancelToken() const { return m_cancelToken; }
    bool isCancelled() const { return m_cancelled; }

    void startWaiting(std::chrono::milliseconds limit)
    {
        if (m_handBack)
            return;
        // QTimer takes an int of milliseconds here, so the limit is clamped to 0..INT_MAX: 600 s
        // gives 600000, and -5 ms gives 0, which ends the wait on the next pass of the event loop.
        const auto capped = std::min<std::chrono::milliseconds::rep>(limit.count(), std::numeric_limits<int>::max());
        m_waitLimit.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(capped, 0)));
    }

    // Once the redirect has come, end() changes nothing, but the flag and the token still stop the
    // code exchange. The wait limit, by contrast, calls end() directly and leaves both untouched.
    void cancel(const QString& reason)
    {
        m_cancelled = true;
        m_cancelToken.cancel();
        end(HandBack{std::nullopt, reason});
    }

    auto handBack()
    {
        // If the wait ended before the co_await, await_ready() skips the suspension; otherwise the
        // handle is parked in m_waiter for end() to resume.
        struct Awaiter {
            Attempt* attempt;
            bool await_ready() const noexcept { return attempt->m_handBack.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { attempt->m_waiter = waiter; }
            HandBack await_resume() const { return *attempt->m_handBack; }
        };
        return Awaiter{this};
    }

private:
    void end(HandBack handBack)
    {
        // The first ending wins: a timeout or cancel after the redirect cannot replace it.
        if (m_handBack)
            return;
        m_handBack = std::move(handBack);
        m_listener.close();
        m_waitLimit.stop();
        // Resumed from the event loop, never inside the caller of cancel() or the listener.
        if (auto waiter = std::exchange(m_waiter, {}))
            QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    LoopbackRedirectListener m_listener;
    QTimer m_waitLimit;
    UrlCancelToken m_cancelToken;
    std::optional<HandBack> m_handBack;
    std::coroutine_handle<> m_waiter;
    bool m_cancelled = false;
};

} // namespace detail

namespace {

constexpr auto tokenRequestTimeout = std::chrono::seconds(30);

const UrlSession& tokenSession()
{
    static const UrlSession session(UrlSessionConfiguration::ephemeralConfiguration());
    return session;
}

AuthorizationFailure failure(Kind kind, QString detail)
{
    return AuthorizationFailure{kind, std::move(detail)};
}

QUrl withParameters(QUrl endpoint, const QList<std::pair<QString, QString>>& parameters)
{
    // An endpoint that already has a query keeps it: a=1 becomes a=1&response_type=code and so on.
    // StrictMode takes the text as already percent-encoded.
    QString query = endpoint.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += u'&';
    query += QString::fromLatin1(formEncoded(parameters));
    endpoint.setQuery(query, QUrl::StrictMode);
    return endpoint;
}

// The redirect is ours and carries a code; otherwise why not.
std::variant<QString, AuthorizationFailure> codeFrom(const QUrlQuery& redirect, const QString& state)
{
    const QString error = redirect.queryItemValue(u"error"_s, QUrl::FullyDecoded);
    const bool stateMatches = redirect.queryItemValue(u"state"_s, QUrl::FullyDecoded) == state;
    // An error is judged before the code, so a redirect carrying both counts as a refusal.
    if (!error.isEmpty()) {
        // Some providers leave the state out of a refusal; a state that is there must be ours.
        if (redirect.hasQueryItem(u"state"_s) && !stateMatches)
            return failure(Kind::stateMismatch, u"the redirect's state is not ours"_s);
        if (error == u"access_denied")
            return failure(Kind::cancelled, u"the user refused consent"_s);
        return failure(Kind::providerError, u"the provider answered %1"_s.arg(error.left(100)));
    }
    if (!stateMatches)
        return failure(Kind::stateMismatch, u"the redirect's state is not ours"_s);
    const QString code = redirect.queryItemValue(u"code"_s, QUrl::FullyDecoded);
    if (code.isEmpty())
        return failure(Kind::providerError, u"the redirect carries no code"_s);
    return code;
}

// An identity token is handed on only when it is bound to this attempt by its nonce.
std::optional<AuthorizationFailure> checkIdToken(const json::Value& idToken, const QString& nonce)
{
    if (!idToken.is_string())
        return failure(Kind::nonceMismatch, u"the identity token is not a text"_s);
    const auto claims = jwt::payload(QString::fromStdString(idToken.get<std::string>()));
    if (!claims)
        return failure(Kind::nonceMismatch, u"the identity token is unreadable"_s);
    // An absent nonce fails too, since an empty optional equals no string.
    if (json::textMember(*claims, "nonce") != nonce)
        return failure(Kind::nonceMismatch, u"the identity token is not bound to this sign-in (nonce)"_s);
    return std::nullopt;
}

// Parameters are taken by value because they must live in the coroutine frame after run() has
// returned. The body runs at once up to its first suspension, so the browser is opened inside the
// call to run().
QCoro::Task<AuthorizationResult> authorize(std::shared_ptr<detail::Attempt> attempt, AuthorizationRequest request,
                                           BrowserOpener openBrowser, std::function<void()> handedBack)
{
    // Must come first: the redirect address contains the port bound here.
    if (!attempt->listen())
        co_return failure(Kind::networkFailure, u"no loopback port for the redirect"_s);
    // The same string goes into the authorization request and the token request; OAuth has the
    // provider compare the two.
    const QString redirectUri = attempt->redirectUri().toString(QUrl::FullyEncoded);
    const Pkce pkce = Pkce::make();
    const QString state = randomUrlSafeText();
    const QString nonce = request.nonce.isEmpty() ? randomUrlSafeText() : request.nonce;

    QList<std::pair<QString, QString>> parameters{
        {u"response_type"_s, u"code"_s},
        {u"client_id"_s, request.clientId},
        {u"redirect_uri"_s, redirectUri},
        {u"scope"_s, request.scope},
        {u"state"_s, state},
        {u"code_challenge"_s, pkce.challenge},
        {u"code_challenge_method"_s, u"S256"_s},
        {u"nonce"_s, nonce},
    };
    // Appended, not merged: an extra with a name from the list above stands beside it and does not
    // replace it.
    parameters += request.extraParameters;
    if (!openBrowser || !openBrowser(withParameters(request.authorizationEndpoint, parameters)))
        co_return failure(Kind::browserUnavailable, u"the browser could not be opened"_s);

    attempt->startWaiting(request.waitLimit);
    const detail::Attempt::HandBack handBack = co_await attempt->handBack();
    if (!handBack.redirect)
        co_return failure(Kind::cancelled, handBack.cancelReason);
    // Called before the redirect is checked, so it also runs for a refusal or a foreign state.
    if (handedBack)
        handedBack();

    const auto code = codeFrom(*handBack.redirect, state);
    if (const auto* refused = std::get_if<AuthorizationFailure>(&code))
        co_return *refused;

    QList<std::pair<QString, QString>> form{
        {u"grant_type"_s, u"authorization_code"_s},
        {u"code"_s, std::get<QString>(code)},
        {u"redirect_uri"_s, redirectUri},
        {u"client_id"_s, request.clientId},
        {u"code_verifier"_s, pkce.verifier},
    };
    if (!request.clientSecret.isEmpty())
        form.append({u"client_secret"_s, request.clientSecret});
    UrlRequest tokenRequest(request.tokenEndpoint);
    tokenRequest.method = "POST";
    tokenRequest.setHeader("Content-Type", "application/x-www-form-urlencoded");
    tokenRequest.setHeader("Accept", "application/json");
    tokenRequest.body = formEncoded(form);
    tokenRequest.timeout = tokenRequestTimeout;

    UrlDataResult answer;
    try {
        // Named, not temporaries of the co_await expression: GCC 12 destroys such temporaries twice.
        const UrlCancelToken cancel = attempt->cancelToken();
        auto exchange = tokenSession().data(std::move(tokenRequest), cancel);
        answer = co_await std::move(exchange);
    } catch (const UrlError& error) {
        // isCancelled() catches a cancel that surfaces as some other error code.
        if (error.code() == UrlError::Cancelled || attempt->isCancelled())
            co_return failure(Kind::cancelled, u"cancelled while the code was exchanged"_s);
        co_return failure(Kind::networkFailure,
                          u"the token request failed: %1 (%2)"_s.arg(error.message()).arg(error.code()));
    }
    // A cancel can also arrive too late to stop the answer; the run still ends as cancelled and
    // hands on no tokens.
    if (attempt->isCancelled())
        co_return failure(Kind::cancelled, u"cancelled while the code was exchanged"_s);

    const auto body = json::Value::parse(answer.body.cbegin(), answer.body.cend(), nullptr, false);
    const bool isObject = !body.is_discarded() && body.is_object();
    // The status is judged before the body's shape, so an HTML error page is reported with its
    // status. A 400 with the error invalid_grant reads "the token endpoint answered 400
    // invalid_grant"; without an error text, trimmed() removes the trailing space.
    if (!answer.response.isSuccess()) {
        const QString error = json::textMember(body, "error").value_or(QString()).left(100);
        co_return failure(Kind::providerError,
                          u"the token endpoint answered %1 %2"_s.arg(answer.response.statusCode).arg(error).trimmed());
    }
    if (!isObject)
        co_return failure(Kind::providerError, u"the token endpoint's answer is not a JSON object"_s);

    Authorization authorization;
    authorization.redirect = *handBack.redirect;
    // The identity token is optional, but one that is present and fails the check fails the whole
    // run, access token included.
    if (const auto idToken = body.find("id_token"); idToken != body.end()) {
        if (const auto refused = checkIdToken(*idToken, nonce))
            co_return *refused;
        authorization.idToken = QString::fromStdString(idToken->get<std::string>());
    }
    // A missing or empty access token leaves the optional unset, and the run still succeeds.
    if (auto accessToken = json::textMember(body, "access_token"); accessToken && !accessToken->isEmpty())
        authorization.accessToken = std::move(accessToken);
    co_return authorization;
}

} // namespace

BrowserAuthorization::~BrowserAuthorization()
{
    cancel();
}

QCoro::Task<AuthorizationResult> BrowserAuthorization::run(AuthorizationRequest request, BrowserOpener openBrowser,
                                                           std::function<void()> handedBack)
{
    // An earlier run still waiting for the browser is resumed from the event loop, so its result
    // arrives after this call.
    if (const auto previous = m_current.lock())
        previous->cancel(u"another sign-in started"_s);
    auto attempt = std::make_shared<detail::Attempt>();
    // Set before authorize(), which calls the opener right away, so that a cancel() from within
    // the opener reaches this run. The pointer is weak: once the run is over and its attempt gone,
    // cancel() finds nothing.
    m_current = attempt;
    // The run owns its attempt: it may outlive this object, which it never touches again.
    return authorize(std::move(attempt), std::move(request), std::move(openBrowser), std::move(handedBack));
}

void BrowserAuthorization::cancel()
{
    if (const auto current = m_current.lock())
        current->cancel(u"cancelled"_s);
}

} // namespace wyvra::platform::oauth
