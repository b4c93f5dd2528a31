/*
 * Shows the repositories of one installation as a list and opens the browser page of the one
 * clicked. The state lives in `isLoading`, `loadError` and `repos`: `load()` sets them, and
 * `rebuild()` turns them into a fresh list widget, so each change of these fields must be followed
 * by a rebuild. The Retry button leads back into `load()`, which closes the circle.
 */
#include "Wyvra/github/GithubReposPage.h"

#include "Wyvra/github/GithubRepoBrowserPage.h"
#include "Wyvra/github/GithubViewPieces.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Tints.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

GithubReposPage::GithubReposPage(GithubReviewService::Installation installation, GithubReviewCallback onReviewTriggered,
                                 QWidget* parent)
    : GithubPage(parent), installation(std::move(installation)), m_onReviewTriggered(std::move(onReviewTriggered))
{
    setObjectName(u"githubReposPage"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // `isLoading` starts out true, so this first build shows the spinner before `appeared()` has
    // asked for anything.
    rebuild();
}

void GithubReposPage::appeared()
{
    load();
}

QCoro::Task<> GithubReposPage::load()
{
    // The page may be destroyed while the request is out; this pointer then turns null and the
    // rest is skipped.
    QPointer<GithubReposPage> self(this);
    const int token = ++m_loads;
    isLoading = true;
    loadError.reset();
    rebuild();
    QList<GithubReviewService::RepoRef> list;
    std::optional<QString> failure;
    try {
        list = co_await GithubReviewService::shared().listRepos(installation.installationId);
    } catch (...) {
        failure = github::errorText(std::current_exception(), tr("Couldn't load repositories. Please try again."));
    }
    // `self` is tested first because `m_loads` is a member. With two loads running, tokens 1 and
    // 2, the answer to 1 finds `m_loads` at 2 and is dropped, whichever comes back first.
    if (!self || token != m_loads)
        co_return;
    // A failure empties the list too, so repositories from an earlier load do not outlive it.
    repos = failure ? QList<GithubReviewService::RepoRef>{} : list;
    loadError = failure;
    isLoading = false;
    rebuild();
}

void GithubReposPage::rebuild()
{
    const ui::SystemColors& colours = ui::SystemColors::current();
    if (m_list) {
        // Gone from sight now; deleted once the event that rebuilt the list has returned.
        m_list->hide();
        m_column->removeWidget(m_list);
        m_list->deleteLater();
    }
    auto* page = new ui::GroupedPage(this);
    m_list = page;
    m_column->addWidget(page);
    ui::GroupedSection* section = page->addSection();
    // Loading goes before the error and the error before the list; an empty list without an error
    // gets the text at the end.
    if (isLoading) {
        section->addRow(new ui::Spinner(20));
    } else if (loadError) {
        section->addRow(github::textLabel(*loadError, ui::TextStyle::callout, colours.secondaryLabel));
        auto* retry = new BarButton(tr("Retry"), [this] { load(); });
        retry->setObjectName(u"githubRetry"_s);
        section->addRow(retry);
    } else if (!repos.isEmpty()) {
        for (const GithubReviewService::RepoRef& repo : repos) {
            auto* link = new ui::RowButton;
            link->setObjectName(u"githubRepo_"_s + repo.identity());
            auto* icon = new QLabel(link);
            icon->setPixmap(symbolPixmap(u"folder.fill", 18, ui::Tints::accent()(), devicePixelRatioF()));
            link->row()->addWidget(icon);
            link->row()->addWidget(github::textLabel(repo.identity(), ui::TextStyle::body, colours.label, link), 1);
            link->addChevron();
            // `repo` is captured by value, since a later load replaces the `repos` list that the
            // loop variable refers to.
            connect(link, &QAbstractButton::clicked, this, [this, repo] {
                if (GithubNavigation* navigation = GithubNavigation::of(this))
                    navigation->push(new GithubRepoBrowserPage(installation, repo, m_onReviewTriggered));
            });
            section->addRow(link);
        }
    } else {
        section->addRow(github::textLabel(tr("No repositories available. Manage access from GitHub's app settings."),
                                          ui::TextStyle::callout, colours.secondaryLabel));
    }
}

} // namespace wyvra
