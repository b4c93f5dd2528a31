#pragma once

#include "Wyvra/github/GithubInstallationsPage.h"

namespace wyvra {

// The repositories one connected account gives access to; each opens its browser page.
class GithubReposPage final : public GithubPage {
    Q_OBJECT
public:
    GithubReposPage(GithubReviewService::Installation installation, GithubReviewCallback onReviewTriggered,
                    QWidget* parent = nullptr);

    QString pageTitle() const override { return installation.accountLogin; }
    void appeared() override;
    QCoro::Task<> load();

    const GithubReviewService::Installation installation;
    QList<GithubReviewService::RepoRef> repos;
    bool isLoading = true;
    std::optional<QString> loadError;

private:
    void rebuild();

    GithubReviewCallback m_onReviewTriggered;
    QVBoxLayout* m_column;
    QWidget* m_list = nullptr;
    int m_loads = 0; // a later load wins over an earlier one
};

} // namespace wyvra
