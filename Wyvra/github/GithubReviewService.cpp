/*
 * Talks to the backend's GitHub endpoints and runs the connection of a GitHub account through the
 * browser. A call builds its path, turns it into an authorised request, sends it and decodes the
 * answer; what goes wrong on the way is thrown as an `Error` whose text can be shown to the user.
 * Connecting works differently: `startInstall()` opens a web page and waits on `m_attempt` until
 * `handleInstallCallback()` ends it with the link's items, and it reports failure through
 * `errorMessage`. `installations`, `isConnecting` and `errorMessage` are the shared state, and
 * `changed()` tells listeners about them.
 */
#include "Wyvra/github/GithubReviewService.h"

#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/json/Json.h"
#include "platform/network/Urls.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <exception>
#include <initializer_list>
#include <variant>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

using platform::UrlDataResult;
using platform::UrlRequest;
using Error = GithubReviewService::GithubReviewError;

// The context must stay the same as in the `QT_TRANSLATE_NOOP` marks below. The result view also
// translates the sign-in text with it and compares that with an error's text.
QString localized(const char* text)
{
    return QCoreApplication::translate("GithubReviewService", text);
}

// Errors made here carry no status, which tells callers that the text does not come from an HTTP
// status.
[[noreturn]] void fail(const char* text)
{
    throw Error(localized(text));
}

// "/github/" + the segments, each percent-encoded; nothing when one is empty (or "." / "..").
std::optional<QString> githubPath(std::initializer_list<QString> segments)
{
    // The segments "review" and "42" give "/github/review/42". One segment that cannot be encoded
    // voids the whole path, so an empty id cannot turn into the address of something else.
    QString path = u"/github"_s;
    for (const QString& segment : segments) {
        const std::optional<QString> encoded = platform::encodePathSegment(segment);
        if (!encoded)
            return std::nullopt;
        path += u'/' + *encoded;
    }
    return path;
}

std::optional<QString> withInstallationQuery(std::optional<QString> path, const QString& installationId)
{
    // An empty path is passed through, so callers can nest this around `githubPath()` without a
    // check of their own. With id "42" the result ends in "?installationId=42".
    if (!path || installationId.isEmpty())
        return std::nullopt;
    return *path + u'?' + QString::fromLatin1(platform::formEncoded({{u"installationId"_s, installationId}}));
}

enum class BuildFailure { signedOut, badAddress };

// An authorised JSON request for `path` under /api/v1, or why there is none.
std::variant<UrlRequest, BuildFailure> buildRequest(const std::optional<QString>& path, const QByteArray& method,
                                                    const std::optional<QJsonObject>& body,
                                                    std::chrono::milliseconds timeout = 20s)
{
    // The session is looked at before the path, so a signed-out user is told to sign in even when
    // the path is bad as well.
    const std::optional<QString> token = BackendClient::sessionToken();
    if (!token)
        return BuildFailure::signedOut;
    if (!path)
        return BuildFailure::badAddress;
    std::optional<UrlRequest> request = BackendClient::requestForPath(u"/api/v1"_s + *path, method, timeout, token);
    if (!request)
        return BuildFailure::badAddress;
    request->setHeader("Content-Type", "application/json");
    // GET and DELETE pass no body and leave the request's own untouched.
    if (body)
        request->body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    return std::move(*request);
}

// Turns the two reasons into texts. The caller picks the sign-in text because it differs between
// operations; a bad address gives the generic message without a status, which the result view
// takes as a sign to stop polling.
UrlRequest requestOrFail(std::variant<UrlRequest, BuildFailure> built, const char* signInText)
{
    if (const BuildFailure* failure = std::get_if<BuildFailure>(&built)) {
        if (*failure == BuildFailure::signedOut)
            fail(signInText);
        throw Error(FriendlyError::genericMessage());
    }
    return std::get<UrlRequest>(std::move(built));
}

QCoro::Task<UrlDataResult> exchange(UrlRequest request)
{
    try {
        // The `co_await` must stand inside the `try`: the exception comes out when the task is
        // awaited, and handing the task on would let it slip past the handler.
        co_return co_await BackendClient::send(std::move(request));
    } catch (const std::exception&) {
        fail(GithubReviewService::unreachableText);
    }
}

// The answer rules every operation but disconnect shares.
template <typename T>
T readAnswer(const UrlDataResult& answer)
{
    // A 2xx answer must decode as `T`. A 4xx answer gives the server's own message if the body has
    // one, and everything else, such as a 500 or a 4xx without a message, gives the generic text.
    // The last two keep the status in the error, so that callers can judge whether to ask again.
    const int status = answer.response.statusCode;
    if (status >= 200 && status <= 299) {
        json::DecodeResult<T> decoded = json::decode<T>(answer.body);
        if (!decoded)
            fail(GithubReviewService::unreadableText);
        return std::move(decoded).value();
    }
    if (status >= 400 && status <= 499) {
        if (const std::optional<QString> message = FriendlyError::serverMessage(answer.body))
            throw Error(*message, status);
    }
    throw Error(FriendlyError::genericMessage(), status);
}

// The steps every reading call shares. `requestOrFail` throws before anything is sent. The path is
// taken by value, since a coroutine outlives the caller's temporaries once it is suspended.
template <typename T>
QCoro::Task<T> getRecord(std::optional<QString> path)
{
    UrlRequest request = requestOrFail(buildRequest(path, "GET", std::nullopt), GithubReviewService::signInText);
    const UrlDataResult answer = co_await exchange(std::move(request));
    co_return readAnswer<T>(answer);
}

// Like `getRecord` with a JSON body. The limit is 20 s unless the caller allows more, as `merge()`
// and `assist()` do with 60 s.
template <typename T>
QCoro::Task<T> postRecord(std::optional<QString> path, QJsonObject body, std::chrono::milliseconds timeout = 20s,
                          const char* signInText = GithubReviewService::signInText)
{
    UrlRequest request = requestOrFail(buildRequest(path, "POST", body, timeout), signInText);
    const UrlDataResult answer = co_await exchange(std::move(request));
    co_return readAnswer<T>(answer);
}

// Exactly 40 hex digits are asked for, so a shortened id of 7 digits does not pass. The expression
// is static and is built once.
bool isFullCommitId(const QString& sha)
{
    static const QRegularExpression hex(u"^[0-9A-Fa-f]{40}$"_s);
    return hex.match(sha).hasMatch();
}

} // namespace

// True for 404 or 422; false for 401, 408, 429, 500 and for an error without a status. The result
// view has its own rule in `endsPolling()`, where 401 is final, so the two are not
// interchangeable.
bool GithubReviewService::GithubReviewError::isPermanent() const
{
    return m_status && *m_status >= 400 && *m_status <= 499 && *m_status != 401 && *m_status != 408
           && *m_status != 429;
}

// The browser call is a replaceable function. `startInstall()` takes a false result as "not
// opened" and gives the attempt up.
GithubReviewService::GithubReviewService()
    : openBrowser([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

GithubReviewService::~GithubReviewService()
{
    delete m_attempt.data();
}

QCoro::Task<QList<GithubReviewService::Installation>> GithubReviewService::listInstallations()
{
    const std::optional<QString> path = githubPath({u"installations"_s});
    // A failure throws here, so the earlier list stays as it was and no signal goes out.
    QList<Installation> list = co_await getRecord<QList<Installation>>(path);
    installations = list;
    Q_EMIT changed();
    co_return list;
}

// Has its own answer rules and does not use `readAnswer`: the body of a success is not decoded,
// and its errors carry no status.
QCoro::Task<> GithubReviewService::disconnect(QString installationId)
{
    const std::optional<QString> path = githubPath({u"installations"_s, installationId});
    UrlRequest request = requestOrFail(buildRequest(path, "DELETE", std::nullopt), signInManageText);
    const UrlDataResult answer = co_await exchange(std::move(request));
    const int status = answer.response.statusCode;
    // Status 0 gets the generic text here; further down it would fall through to the disconnect
    // text.
    if (status == 0)
        throw Error(FriendlyError::genericMessage());
    if (status >= 200 && status <= 299) {
        // The entry is taken out of the local list, so listeners see the change without a new
        // listing. An id that is not in the list removes nothing.
        installations.removeIf([&](const Installation& entry) { return entry.installationId == installationId; });
        Q_EMIT changed();
        co_return;
    }
    if (status >= 400 && status <= 499) {
        if (const std::optional<QString> message = FriendlyError::serverMessage(answer.body))
            throw Error(*message);
    }
    fail(disconnectFailedText);
}

// The installation id is part of the path here, while pulls and commits pass it in the query and
// the posts in the body. An empty id leaves no path, and the call fails before anything is sent.
QCoro::Task<QList<GithubReviewService::RepoRef>> GithubReviewService::listRepos(QString installationId)
{
    const std::optional<QString> path = githubPath({u"installations"_s, installationId, u"repos"_s});
    co_return co_await getRecord<QList<RepoRef>>(path);
}

QCoro::Task<QList<GithubReviewService::PullSummary>> GithubReviewService::listPulls(QString installationId, QString owner,
                                                                                    QString repo)
{
    // Owner and repository are path segments, so an empty one fails in the same way as an empty
    // installation id.
    const std::optional<QString> path = withInstallationQuery(githubPath({u"repos"_s, owner, repo, u"pulls"_s}), installationId);
    co_return co_await getRecord<QList<PullSummary>>(path);
}

QCoro::Task<QList<GithubReviewService::CommitSummary>> GithubReviewService::listCommits(QString installationId,
                                                                                        QString owner, QString repo)
{
    const std::optional<QString> path =
        withInstallationQuery(githubPath({u"repos"_s, owner, repo, u"commits"_s}), installationId);
    co_return co_await getRecord<QList<CommitSummary>>(path);
}

// Returns the id of the run and not its result; the run is then followed with `fetchRun()`.
QCoro::Task<QString> GithubReviewService::triggerReview(QString installationId, QString owner, QString repo,
                                                        bool postToGithub, std::optional<qint64> prNumber,
                                                        std::optional<QString> commitSha)
{
    QJsonObject body{{u"installationId"_s, installationId},
                     {u"owner"_s, owner},
                     {u"repo"_s, repo},
                     {u"postToGithub"_s, postToGithub}};
    // The optional values are left out when they are not set and are not sent as null.
    if (prNumber)
        body.insert(u"prNumber"_s, *prNumber);
    if (commitSha)
        body.insert(u"commitSha"_s, *commitSha);
    const std::optional<QString> path = githubPath({u"review"_s});
    const github::TriggerResponse answer = co_await postRecord<github::TriggerResponse>(path, body);
    co_return answer.runId;
}

std::optional<QString> GithubReviewService::runPath(const QString& runId)
{
    return githubPath({u"review"_s, runId});
}

// An empty result means the server answered with a JSON null. Failures are thrown, so a caller can
// tell the two apart.
QCoro::Task<std::optional<GithubReviewService::ReviewRun>> GithubReviewService::fetchRun(QString runId)
{
    const std::optional<QString> path = runPath(runId);
    co_return co_await getRecord<std::optional<ReviewRun>>(path);
}

// The forgiving form of `fetchRun()`: a failure and a null answer both come back empty, for
// callers that can do without the run. The inner `co_await` keeps the exception inside the `try`.
QCoro::Task<std::optional<GithubReviewService::ReviewRun>> GithubReviewService::fetchContext(QString runId)
{
    try {
        co_return co_await fetchRun(runId);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<GithubReviewService::MergeResult> GithubReviewService::merge(QString installationId, QString owner,
                                                                         QString repo, qint64 number,
                                                                         QString mergeMethod, QString headSha)
{
    QJsonObject body{{u"installationId"_s, installationId}, {u"mergeMethod"_s, mergeMethod}};
    // The key holds a full id or is absent; a shortened id is dropped and not passed on.
    if (isFullCommitId(headSha))
        body.insert(u"sha"_s, headSha);
    // Pull request 12 of o/r gives "/github/repos/o/r/pulls/12/merge".
    const std::optional<QString> path =
        githubPath({u"repos"_s, owner, repo, u"pulls"_s, QString::number(number), u"merge"_s});
    co_return co_await postRecord<MergeResult>(path, body, 60s);
}

QCoro::Task<QString> GithubReviewService::assist(QString message)
{
    const std::optional<QString> path = githubPath({u"assist"_s});
    const QJsonObject body{{u"message"_s, message}};
    const github::AssistResponse answer = co_await postRecord<github::AssistResponse>(path, body, 60s, signInAssistText);
    co_return answer.reply;
}

// --- Connecting

void GithubReviewService::setConnecting(bool connecting)
{
    // The field is set before the signal, so a listener reads the new value. The signal goes out
    // even when the value is the same as before.
    isConnecting = connecting;
    Q_EMIT changed();
}

void GithubReviewService::setErrorMessage(std::optional<QString> message)
{
    errorMessage = std::move(message);
    Q_EMIT changed();
}

// The same parser reads the install address and the callback link, so the two `state` values are
// compared on equal terms.
GithubReviewService::QueryItems GithubReviewService::queryItems(const QUrl& url)
{
    return BrowserCallbackWait::queryItems(url);
}

std::optional<QString> GithubReviewService::parseInstallCallback(const QString& name, const QueryItems& items)
{
    return BrowserCallbackWait::firstItem(name, items);
}

QString GithubReviewService::installFailureMessage(const std::optional<QString>& reason)
{
    // The marks only register the texts; the translation happens in `localized()` at each call, so
    // a static list does not freeze the language.
    static const QList<std::pair<QString, const char*>> texts{
        {u"expired"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                         "The connection link expired. Click Connect and finish within 10 minutes.")},
        {u"missing"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                         "GitHub didn't send the installation details. Please try connecting again.")},
        {u"config"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                        "GitHub isn't fully configured on the Wyvra server yet (App ID or private key). "
                                        "Please try again later.")},
        {u"github_401"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                            "GitHub rejected Wyvra's app credentials — the server's App ID and private "
                                            "key don't match. Please try again later.")},
        {u"github_404"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                            "GitHub couldn't find that installation. Try uninstalling the app on GitHub, "
                                            "then connect again.")},
        {u"network"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                         "Our server couldn't reach GitHub. Please try again in a moment.")},
        {u"taken"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                       "That GitHub account is already connected to a different Wyvra account. "
                                       "Disconnect it there first.")},
        {u"unverified"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                            "GitHub couldn't confirm you have access to that installation. Please try "
                                            "connecting again.")},
        {u"mismatch"_s, QT_TRANSLATE_NOOP("GithubReviewService",
                                          "This connection was started from a different Wyvra account. Click Connect to "
                                          "start it again from this one.")},
        {u"update_required"_s,
         QT_TRANSLATE_NOOP("GithubReviewService", "Update Wyvra to the latest version, then connect GitHub again.")},
    };
    if (reason) {
        for (const auto& [code, text] : texts) {
            if (*reason == code)
                return localized(text);
        }
        // Reached by codes the table does not hold, so the sentences for 401 and 404 win.
        // "github_" is 7 characters long, so "github_500" leaves "500" for the brackets.
        if (reason->startsWith(u"github_"_s))
            return u"GitHub returned an error ("_s + reason->mid(7) + u"). Please try again."_s;
    }
    // Covers a missing reason and an unknown one.
    return localized("We couldn't confirm that installation. Please try again.");
}

// Gives back whether the server accepted the installation, and otherwise a reason code for
// `installFailureMessage()`. Failures of the request do not leave this method as exceptions.
QCoro::Task<std::pair<bool, std::optional<QString>>> GithubReviewService::finishInstall(
    std::optional<QString> installationId, std::optional<QString> state, std::optional<QString> code,
    std::optional<QString> expectedState)
{
    // The values from the callback are checked before anything is sent. A missing id or state, or
    // a state other than the one the attempt began with, ends as "missing" without a request.
    if (!installationId || installationId->isEmpty() || !state || !expectedState || *state != *expectedState)
        co_return std::pair{false, std::optional<QString>(u"missing"_s)};
    QJsonObject body{{u"installationId"_s, *installationId}, {u"state"_s, *state}};
    if (code && !code->isEmpty())
        body.insert(u"code"_s, *code);
    std::optional<github::FinishResponse> answer;
    try {
        const std::optional<QString> path = githubPath({u"install"_s, u"finish"_s});
        answer = co_await postRecord<std::optional<github::FinishResponse>>(path, body);
    } catch (const std::exception&) {
        // A failure caught here and a null answer are treated alike and become "network" below.
        answer.reset();
    }
    if (!answer)
        co_return std::pair{false, std::optional<QString>(u"network"_s)};
    co_return std::pair{answer->ok, answer->reason};
}

bool GithubReviewService::isWaitingForCallback() const
{
    // `m_attempt` can still point to an attempt that is over but not yet deleted, so the pointer
    // alone does not tell.
    return m_attempt && !m_attempt->hasEnded();
}

// Just ends the wait. `startInstall()`, which is suspended on it, then wakes up, sets the fields
// and disposes of the attempt.
void GithubReviewService::cancelInstall()
{
    if (m_attempt)
        m_attempt->cancel();
}

// True means the link was used up here, false that it is not a callback or that no attempt waits
// for one. If the install address had no state, every "ok=1" link is refused, as there is nothing
// to compare it with.
bool GithubReviewService::handleInstallCallback(const QUrl& url)
{
    if (!isWaitingForCallback() || !BrowserCallbackWait::isCallbackLink(url))
        return false;
    const QueryItems items = queryItems(url);
    // Only the browser we sent knows the attempt's state: a success without it is not ours.
    // A failure report ends the attempt either way; it cannot connect anything.
    if (parseInstallCallback(u"ok"_s, items) == u"1"_s
        && (!m_attempt->expectedState() || parseInstallCallback(u"state"_s, items) != m_attempt->expectedState())) {
        m_attempt->end({{u"ok"_s, u"1"_s}, {u"finish"_s, u"1"_s}}); // ends as "missing", nothing is sent
        return true;
    }
    // Left are a success with the right state and any link that does not say "ok=1";
    // `startInstall()` tells them apart.
    m_attempt->end(items);
    return true;
}

// Returns true when the account was connected. On failure the message is set before
// `setConnecting(false)`, so a listener that reacts to the end of connecting already finds the
// text. After the waits `self` is checked before members are used again.
QCoro::Task<bool> GithubReviewService::startInstall()
{
    QPointer<GithubReviewService> self(this);
    // A wait from an earlier click is ended first, so a callback cannot be meant for two attempts.
    cancelInstall();
    setConnecting(true);
    setErrorMessage(std::nullopt);

    std::optional<github::StartResponse> start;
    try {
        const std::optional<QString> path = githubPath({u"install"_s, u"start"_s});
        const QJsonObject body{{u"finish"_s, u"app"_s}};
        start = co_await postRecord<std::optional<github::StartResponse>>(path, body);
    } catch (const std::exception&) {
        // A failed request and a null answer both leave `start` empty, which gives an empty
        // address and so the start failure text below.
        start.reset();
    }
    if (!self)
        co_return false;
    // Strict mode makes a malformed address invalid where the default would try to repair it.
    const QUrl installUrl = start ? QUrl(start->installUrl, QUrl::StrictMode) : QUrl();
    // Only a web page is opened: any other scheme would hand the link to some other program.
    const bool isWebPage = installUrl.isValid() && !installUrl.host().isEmpty()
                           && (installUrl.scheme() == u"https"_s || installUrl.scheme() == u"http"_s);
    if (!isWebPage) {
        setErrorMessage(localized(startFailedText));
        setConnecting(false);
        co_return false;
    }

    // The state is taken from the address that is about to be opened. `handleInstallCallback()`
    // compares it with the link's, and `finishInstall()` does so once more.
    const std::optional<QString> expectedState = parseInstallCallback(u"state"_s, queryItems(installUrl));
    auto* attempt = new BrowserCallbackWait(expectedState, installWaitLimit, this);
    // Set before the browser opens, because `handleInstallCallback()` finds the attempt through
    // this member and turns links away without it.
    m_attempt = attempt;
    // With no function set, or when the browser does not open, the attempt is ended at once and
    // does not run into its time limit.
    if (!openBrowser || !openBrowser(installUrl))
        attempt->cancel();
    QCoro::Task<QueryItems> waiting = attempt->wait();
    const QueryItems items = co_await std::move(waiting);
    attempt->deleteLater();
    if (!self)
        co_return false;

    const std::optional<QString> ok = parseInstallCallback(u"ok"_s, items);
    // A missing "ok" counts as failure too, since an empty optional is not equal to "1".
    if (ok != u"1"_s) {
        setErrorMessage(installFailureMessage(parseInstallCallback(u"reason"_s, items)));
        setConnecting(false);
        co_return false;
    }
    // Without "finish=1" the link itself reports the finished connection and no further call is
    // made. With it, the app has to confirm the installation through `finishInstall()`.
    if (parseInstallCallback(u"finish"_s, items) != u"1"_s) {
        setConnecting(false);
        co_return true;
    }
    const auto [accepted, reason] =
        co_await finishInstall(parseInstallCallback(u"installation_id"_s, items), parseInstallCallback(u"state"_s, items),
                               parseInstallCallback(u"code"_s, items), expectedState);
    if (!self)
        co_return false;
    // The reason is used just for a refusal; one sent along with a success is not shown.
    if (!accepted)
        setErrorMessage(installFailureMessage(reason));
    setConnecting(false);
    co_return accepted;
}

} // namespace wyvra

