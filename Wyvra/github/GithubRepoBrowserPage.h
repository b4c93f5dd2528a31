#pragma once

#include "Wyvra/github/GithubInstallationsPage.h"

#include <QUuid>

class QButtonGroup;

namespace wyvra {

// The merge methods, in the order the merge sheet offers them.
enum class GithubMergeMethod { merge, squash, rebase };

namespace GithubMergeMethods {
inline constexpr auto defaultsKey = "githubMergeMethod";
QString raw(GithubMergeMethod method);
std::optional<GithubMergeMethod> fromRaw(const QString& raw);
QString title(GithubMergeMethod method);
QString description(GithubMergeMethod method, const QString& baseBranch);
// "Merged", "Squashed and merged", "Rebased and merged".
QString pastTense(GithubMergeMethod method);
// The stored choice as stored (absent: "merge"), and as a method (anything unknown: merge).
QString storedRaw();
GithubMergeMethod stored();
void store(GithubMergeMethod method);
} // namespace GithubMergeMethods

// One repository of one account: its open pull requests or recent commits, a review of either,
// and merging a pull request.
class GithubRepoBrowserPage final : public GithubPage {
    Q_OBJECT
public:
    // What a review is asked for: exactly one of prNumber and commitSha.
    struct ReviewTarget {
        QUuid id;
        std::optional<qint64> prNumber;
        std::optional<QString> commitSha;
        QString title;
    };

    GithubRepoBrowserPage(GithubReviewService::Installation installation, GithubReviewService::RepoRef repo,
                          GithubReviewCallback onReviewTriggered, QWidget* parent = nullptr);

    QString pageTitle() const override { return repo.repo; }
    void appeared() override;

    QCoro::Task<> load();
    QCoro::Task<> reloadQuietly();
    QCoro::Task<> reloadPullsQuietly();
    void openReview(const GithubReviewService::PullSummary& pull);
    void openReview(const GithubReviewService::CommitSummary& commit);
    void openMerge(const GithubReviewService::PullSummary& pull);
    void handleMerged(const GithubReviewService::PullSummary& pull, GithubMergeMethod method);
    void setMode(int mode);

    const GithubReviewService::Installation installation;
    const GithubReviewService::RepoRef repo;
    int mode = 0; // 0: pull requests, 1: commits
    QList<GithubReviewService::PullSummary> pulls;
    QList<GithubReviewService::CommitSummary> commits;
    bool isLoading = true;
    std::optional<QString> loadError;
    // A list that failed alone says so instead of posing as empty.
    std::optional<QString> pullsError;
    std::optional<QString> commitsError;
    std::optional<ReviewTarget> selection;
    std::optional<GithubReviewService::PullSummary> mergeCandidate;
    std::optional<QString> mergedNotice;
    int mergedNoticeToken = 0;
    std::chrono::milliseconds noticeDuration{3000};

private:
    void rebuild();
    void showMergedNotice(const QString& text);
    void present(QWidget* sheet, std::function<void()> onClosed);

    GithubReviewCallback m_onReviewTriggered;
    QVBoxLayout* m_column;
    QWidget* m_list = nullptr;
    QWidget* m_banner = nullptr;
};

} // namespace wyvra
