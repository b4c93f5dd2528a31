#pragma once

#include "Wyvra/github/GithubRepoBrowserPage.h"

class QCheckBox;
class QLabel;

namespace wyvra::ui {
class ContentButton;
}

namespace wyvra {

// "AI Review": starts the review of one pull request or commit and hands the run on, to the
// chat's callback when there is one, else to a review window.
class GithubReviewTriggerSheet final : public QWidget {
    Q_OBJECT
public:
    GithubReviewTriggerSheet(GithubReviewService::Installation installation, GithubReviewService::RepoRef repo,
                             GithubRepoBrowserPage::ReviewTarget target, GithubReviewCallback onTriggered,
                             QWidget* parent = nullptr);

    // "Review PR #12 in acme/tools", "Review commit abcdef0 in acme/tools".
    static QString reviewTitle(const GithubReviewService::RepoRef& repo, const GithubRepoBrowserPage::ReviewTarget& target);
    QCoro::Task<> trigger();

    bool postToGithub = true;
    bool isTriggering = false;
    std::optional<QString> errorText;

private:
    void refresh();

    const GithubReviewService::Installation m_installation;
    const GithubReviewService::RepoRef m_repo;
    const GithubRepoBrowserPage::ReviewTarget m_target;
    GithubReviewCallback m_onTriggered;
    QCheckBox* m_post;
    QLabel* m_error;
    ui::ContentButton* m_run;
};

} // namespace wyvra
