#pragma once

#include "Wyvra/github/GithubNavigation.h"
#include "Wyvra/github/GithubReviewService.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace wyvra {

// Called with a review's run id and its label once a review has been started.
using GithubReviewCallback = std::function<void(const QString& runId, const QString& label)>;

// "GitHub": the connected accounts, connecting another one in the browser, disconnecting one
// after a confirmation, and each account's repositories.
class GithubInstallationsPage final : public GithubPage {
    Q_OBJECT
public:
    explicit GithubInstallationsPage(GithubReviewCallback onReviewTriggered = {}, QWidget* parent = nullptr);

    QString pageTitle() const override { return tr("GitHub"); }
    void appeared() override;

    QCoro::Task<> load();
    QCoro::Task<> connectAccount();
    QCoro::Task<> disconnect(GithubReviewService::Installation installation);
    // The confirmation for `pendingDisconnect`, as the dialog shows it.
    QString disconnectTitle() const;
    void askToDisconnect(const GithubReviewService::Installation& installation);

    bool isLoading = true;
    std::optional<QString> loadError;
    std::optional<GithubReviewService::Installation> pendingDisconnect;
    std::optional<QString> disconnectError;

    // The texts the list shows now, top to bottom (for tests and pictures).
    QStringList shownTexts() const;

private:
    void rebuild();
    void openAccount(const GithubReviewService::Installation& installation);

    GithubReviewCallback m_onReviewTriggered;
    QVBoxLayout* m_column;
    QWidget* m_list = nullptr;
};

// The assistant's way into GitHub review: the installations page in a stack of its own; a
// review started further down closes the sheet and goes to the chat.
class GithubChatPickerSheet final : public QWidget {
    Q_OBJECT
public:
    explicit GithubChatPickerSheet(GithubReviewCallback onTriggered, QWidget* parent = nullptr);
    GithubNavigation* navigation() const { return m_navigation; }

private:
    GithubNavigation* m_navigation;
};

} // namespace wyvra
