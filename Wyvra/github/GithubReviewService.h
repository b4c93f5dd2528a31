#pragma once

#include "Wyvra/core/BrowserCallbackWait.h"
#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/core/UserFacingError.h"
#include "Wyvra/github/GithubRecords.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace wyvra {

// The one client of the backend's GitHub endpoints (under /api/v1/github/): connected accounts,
// their repositories, pull requests and commits, review runs, merges and the assistant's GitHub
// mode. The backend holds every GitHub credential; we only send authorised JSON requests.
//
// Every id, owner and repository name goes into paths and queries percent-encoded, one segment
// each; an empty one (or a path that does not form a URL) fails with the generic sentence before
// anything is sent, so a bad value can neither reach another endpoint nor pose as "sign in".
// Main thread only.
class GithubReviewService : public QObject, public ServiceSeam<GithubReviewService> {
    Q_OBJECT
public:
    using Installation = github::Installation;
    using RepoRef = github::RepoRef;
    using PullSummary = github::PullSummary;
    using CommitSummary = github::CommitSummary;
    using Finding = github::Finding;
    using FilePatch = github::FilePatch;
    using ReviewRun = github::ReviewRun;
    using MergeResult = github::MergeResult;
    using QueryItems = BrowserCallbackWait::QueryItems;

    // The one error of every operation: a sentence ready to show.
    class GithubReviewError final : public UserFacingError {
    public:
        explicit GithubReviewError(QString text, std::optional<int> status = std::nullopt)
            : m_text(std::move(text)), m_status(status)
        {
        }
        std::optional<QString> errorDescription() const override { return m_text; }
        const char* what() const noexcept override { return "GithubReviewError"; }
        const QString& text() const { return m_text; }
        // The backend's status when it answered with one outside 200 to 299.
        std::optional<int> status() const { return m_status; }
        // An answer that asking again will not change (a 4xx other than 401, 408 and 429).
        bool isPermanent() const;

    private:
        QString m_text;
        std::optional<int> m_status;
    };

    static constexpr auto signInText = "Sign in to Wyvra to use GitHub review.";
    static constexpr auto signInAssistText = "Sign in to Wyvra to use GitHub mode.";
    static constexpr auto signInManageText = "Sign in to Wyvra to manage GitHub.";
    static constexpr auto unreachableText = "Couldn't reach Wyvra right now. Check your connection and try again.";
    static constexpr auto unreadableText = "Couldn't read the response. Please try again.";
    static constexpr auto disconnectFailedText = "Couldn't disconnect that GitHub account. Please try again.";
    static constexpr auto startFailedText = "Couldn't start the GitHub connection. Please try again.";

    GithubReviewService();
    ~GithubReviewService() override;

    // Published state; each change is announced by changed().
    bool isConnecting = false;
    std::optional<QString> errorMessage; // of the last failed connection attempt
    QList<Installation> installations;   // the list last loaded, pruned by disconnect

    // GET /github/installations; on success also replaces `installations`.
    virtual QCoro::Task<QList<Installation>> listInstallations();
    // DELETE /github/installations/<id>; on success drops the matching entries.
    virtual QCoro::Task<> disconnect(QString installationId);
    virtual QCoro::Task<QList<RepoRef>> listRepos(QString installationId);
    virtual QCoro::Task<QList<PullSummary>> listPulls(QString installationId, QString owner, QString repo);
    virtual QCoro::Task<QList<CommitSummary>> listCommits(QString installationId, QString owner, QString repo);
    // POST /github/review; gives the run id.
    virtual QCoro::Task<QString> triggerReview(QString installationId, QString owner, QString repo, bool postToGithub,
                                               std::optional<qint64> prNumber, std::optional<QString> commitSha);
    // GET /github/review/<run id>; nothing for a JSON null.
    virtual QCoro::Task<std::optional<ReviewRun>> fetchRun(QString runId);
    // The same, nothing for any failure too.
    virtual QCoro::Task<std::optional<ReviewRun>> fetchContext(QString runId);
    virtual QCoro::Task<MergeResult> merge(QString installationId, QString owner, QString repo, qint64 number,
                                           QString mergeMethod, QString headSha);
    // The assistant's question in GitHub mode; the reply.
    virtual QCoro::Task<QString> assist(QString message);

    // --- Connecting an account (the backend's GitHub App installation in the desktop's browser).

    // True when connected; false with `errorMessage` set otherwise. Never throws.
    virtual QCoro::Task<bool> startInstall();
    // Ends a waiting attempt as cancelled (the browser tells us nothing when the user gives up).
    void cancelInstall();
    // The browser's way back: a wyvra:// link. Taken (true) only while an attempt waits for it;
    // a link at any other time is not ours and is left alone.
    bool handleInstallCallback(const QUrl& url);
    bool isWaitingForCallback() const;

    // The finish request, sent only when the callback's state is the expected one.
    QCoro::Task<std::pair<bool, std::optional<QString>>> finishInstall(std::optional<QString> installationId,
                                                                       std::optional<QString> state,
                                                                       std::optional<QString> code,
                                                                       std::optional<QString> expectedState);
    static std::optional<QString> parseInstallCallback(const QString& name, const QueryItems& items);
    static QString installFailureMessage(const std::optional<QString>& reason);
    // Percent-decoded query items of a URL, in order.
    static QueryItems queryItems(const QUrl& url);

    // Seams for tests and the program: how the install link is opened (false: it could not be),
    // and how long an attempt waits for the browser to come back.
    std::function<bool(const QUrl&)> openBrowser;
    std::chrono::milliseconds installWaitLimit{std::chrono::minutes(11)};

    // The path of a run fetch, its segment encoded; nothing for an empty run id.
    static std::optional<QString> runPath(const QString& runId);

Q_SIGNALS:
    void changed();

private:
    void setConnecting(bool connecting);
    void setErrorMessage(std::optional<QString> message);

    QPointer<BrowserCallbackWait> m_attempt;
};

} // namespace wyvra
