/*
 * A widget that holds its own installation, repository and pull request, fixed for its lifetime,
 * and reports back through two callbacks. GithubRepoBrowserPage::openMerge supplies both: the
 * failure one fetches the pull requests again, the success one dismisses the sheet and passes the
 * method on for the page's notice.
 */
#pragma once

#include "Wyvra/github/GithubRepoBrowserPage.h"

class QButtonGroup;
class QLabel;
class QPushButton;

namespace wyvra {

// "Merge Pull Request": merges one pull request with the remembered method.
class GithubMergeSheet final : public QWidget {
    Q_OBJECT
public:
    GithubMergeSheet(GithubReviewService::Installation installation, GithubReviewService::RepoRef repo,
                     GithubReviewService::PullSummary pr, std::function<void()> onMergeFailed,
                     std::function<void(GithubMergeMethod)> onMerged, QWidget* parent = nullptr);

    QCoro::Task<> mergeNow();
    void choose(GithubMergeMethod method);

    bool isMerging = false;
    std::optional<QString> errorText;

private:
    void refresh();

    const GithubReviewService::Installation m_installation;
    const GithubReviewService::RepoRef m_repo;
    const GithubReviewService::PullSummary m_pr;
    std::function<void()> m_onMergeFailed;
    std::function<void(GithubMergeMethod)> m_onMerged;
    QButtonGroup* m_methods;
    QLabel* m_description;
    QLabel* m_error;
    QPushButton* m_merge;
    BarButton* m_cancel;
};

} // namespace wyvra
