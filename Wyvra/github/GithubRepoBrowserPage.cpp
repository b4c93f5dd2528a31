/*
 * Shows one repository's pull requests or commits and opens sheets to review either or to merge a
 * pull request. The state lives in the page's fields; loading, switching mode and merging change
 * those fields and then call rebuild, which throws the list away and builds new widgets from them.
 * The full load starts in appeared, so coming back to this page fetches again. Coroutines hold a
 * QPointer to the page and test it after their awaits, since the page may be gone by then. The
 * free functions ahead of the class turn merge methods into stored values and display text.
 */
#include "Wyvra/github/GithubRepoBrowserPage.h"

#include "Wyvra/github/GithubMergeSheet.h"
#include "Wyvra/github/GithubReviewTriggerSheet.h"
#include "Wyvra/github/GithubViewPieces.h"
#include "Wyvra/ui/SegmentedControl.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Tints.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/defaults/Defaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace GithubMergeMethods {

namespace {
QString text(const char* source)
{
    // Free functions have no tr of their own, so the translation context is named here.
    return QCoreApplication::translate("GithubMergeSheet", source);
}
} // namespace

// These spellings are what store writes and fromRaw compares with. Changing one would make choices
// already stored unknown, and stored would then read them as merge.
QString raw(GithubMergeMethod method)
{
    switch (method) {
    case GithubMergeMethod::squash:
        return u"squash"_s;
    case GithubMergeMethod::rebase:
        return u"rebase"_s;
    case GithubMergeMethod::merge:
        // Leaves the switch for the return below, which also catches a value outside the enum, so
        // each path returns a string.
        break;
    }
    return u"merge"_s;
}

std::optional<GithubMergeMethod> fromRaw(const QString& value)
{
    // Compares with raw's own output, so the two directions can't drift apart. The match is exact:
    // "Squash" gives nullopt. A method added to the enum must be added to this list as well.
    for (GithubMergeMethod method : {GithubMergeMethod::merge, GithubMergeMethod::squash, GithubMergeMethod::rebase}) {
        if (raw(method) == value)
            return method;
    }
    return std::nullopt;
}

QString title(GithubMergeMethod method)
{
    switch (method) {
    case GithubMergeMethod::squash:
        return text("Squash");
    case GithubMergeMethod::rebase:
        return text("Rebase");
    case GithubMergeMethod::merge:
        break;
    }
    return text("Merge");
}

QString description(GithubMergeMethod method, const QString& base)
{
    switch (method) {
    case GithubMergeMethod::squash:
        return text("Combines every commit into one commit on %1.").arg(base);
    case GithubMergeMethod::rebase:
        return text("Replays each commit onto %1, with no merge commit.").arg(base);
    case GithubMergeMethod::merge:
        break;
    }
    return text("Adds every commit to %1 with a merge commit.").arg(base);
}

QString pastTense(GithubMergeMethod method)
{
    switch (method) {
    case GithubMergeMethod::squash:
        return text("Squashed and merged");
    case GithubMergeMethod::rebase:
        return text("Rebased and merged");
    case GithubMergeMethod::merge:
        break;
    }
    return text("Merged");
}

QString storedRaw()
{
    return platform::Defaults::standard()->string(QString::fromLatin1(defaultsKey)).value_or(u"merge"_s);
}

GithubMergeMethod stored()
{
    return fromRaw(storedRaw()).value_or(GithubMergeMethod::merge);
}

void store(GithubMergeMethod method)
{
    platform::Defaults::standard()->setString(QString::fromLatin1(defaultsKey), raw(method));
}

} // namespace GithubMergeMethods

GithubRepoBrowserPage::GithubRepoBrowserPage(GithubReviewService::Installation installation,
                                             GithubReviewService::RepoRef repo, GithubReviewCallback onReviewTriggered,
                                             QWidget* parent)
    : GithubPage(parent), installation(std::move(installation)), repo(std::move(repo)),
      m_onReviewTriggered(std::move(onReviewTriggered))
{
    setObjectName(u"githubRepoBrowserPage"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // isLoading starts out true, so this first list shows the spinner; no request is made before
    // appeared.
    rebuild();
}

void GithubRepoBrowserPage::appeared()
{
    // A QCoro task starts at once and runs on when the returned Task is dropped, so nothing has to
    // wait for it here.
    load();
}

QCoro::Task<> GithubRepoBrowserPage::load()
{
    QPointer<GithubRepoBrowserPage> self(this);
    isLoading = true;
    loadError.reset();
    // Puts the spinner on screen before the first await hands control back.
    rebuild();
    GithubReviewService& github = GithubReviewService::shared();
    // Both requests are made before either is awaited, so they can run side by side. From here to
    // the check of self only locals are touched, because the page may be destroyed during an
    // await.
    auto pullsTask = github.listPulls(installation.installationId, repo.owner, repo.repo);
    auto commitsTask = github.listCommits(installation.installationId, repo.owner, repo.repo);
    std::optional<QList<GithubReviewService::PullSummary>> newPulls;
    std::optional<QList<GithubReviewService::CommitSummary>> newCommits;
    std::optional<QString> pullsFailure;
    std::optional<QString> commitsFailure;
    const QString fallback = tr("Couldn't load repo activity. Please try again.");
    // Each list has its own try block, so that one failing still leaves the other's result usable.
    try {
        newPulls = co_await std::move(pullsTask);
    } catch (...) {
        pullsFailure = github::errorText(std::current_exception(), fallback);
    }
    try {
        newCommits = co_await std::move(commitsTask);
    } catch (...) {
        commitsFailure = github::errorText(std::current_exception(), fallback);
    }
    if (!self)
        co_return;
    // A failed list is stored as empty together with its error; rebuild looks at the error first,
    // so the user isn't told that there are no entries.
    pulls = newPulls.value_or(QList<GithubReviewService::PullSummary>{});
    commits = newCommits.value_or(QList<GithubReviewService::CommitSummary>{});
    pullsError = pullsFailure;
    commitsError = commitsFailure;
    // Only when both fail does the error cover the whole page, with the pull requests' text. A
    // single failure shows just in the mode it belongs to.
    if (pullsFailure && commitsFailure)
        loadError = pullsFailure;
    isLoading = false;
    rebuild();
}

// Fetches both lists again without the spinner. Unlike load, a failed request keeps the old list
// and its error as they were; a successful one replaces the list and clears its error.
QCoro::Task<> GithubRepoBrowserPage::reloadQuietly()
{
    QPointer<GithubRepoBrowserPage> self(this);
    GithubReviewService& github = GithubReviewService::shared();
    auto pullsTask = github.listPulls(installation.installationId, repo.owner, repo.repo);
    auto commitsTask = github.listCommits(installation.installationId, repo.owner, repo.repo);
    std::optional<QList<GithubReviewService::PullSummary>> newPulls;
    std::optional<QList<GithubReviewService::CommitSummary>> newCommits;
    try {
        newPulls = co_await std::move(pullsTask);
    } catch (...) {
    }
    try {
        newCommits = co_await std::move(commitsTask);
    } catch (...) {
    }
    if (!self)
        co_return;
    if (newPulls) {
        pulls = *newPulls;
        pullsError.reset();
    }
    if (newCommits) {
        commits = *newCommits;
        commitsError.reset();
    }
    rebuild();
}

// Used after a failed merge, when the list may be out of date. The commits stay untouched, and on
// failure the page isn't even rebuilt.
QCoro::Task<> GithubRepoBrowserPage::reloadPullsQuietly()
{
    QPointer<GithubRepoBrowserPage> self(this);
    std::optional<QList<GithubReviewService::PullSummary>> newPulls;
    try {
        newPulls = co_await GithubReviewService::shared().listPulls(installation.installationId, repo.owner, repo.repo);
    } catch (...) {
    }
    if (!self || !newPulls)
        co_return;
    pulls = *newPulls;
    pullsError.reset();
    rebuild();
}

void GithubRepoBrowserPage::present(QWidget* sheet, std::function<void()> onClosed)
{
    Sheet* shown = Sheet::present(window(), sheet, false);
    // Runs onClosed however the sheet came to close, because it hangs on the frame's destruction.
    // With this page as context, Qt drops the connection if the page goes first.
    connect(shown, &QObject::destroyed, this, [onClosed = std::move(onClosed)] { onClosed(); });
}

void GithubRepoBrowserPage::openReview(const GithubReviewService::PullSummary& pull)
{
    // Sets the number and leaves the commit empty, as ReviewTarget requires. The selection lasts
    // until the sheet is destroyed.
    selection = ReviewTarget{QUuid::createUuid(), pull.number, std::nullopt, pull.title};
    present(new GithubReviewTriggerSheet(installation, repo, *selection, m_onReviewTriggered),
            [self = QPointer(this)] {
                if (self)
                    self->selection.reset();
            });
}

void GithubRepoBrowserPage::openReview(const GithubReviewService::CommitSummary& commit)
{
    // The reverse case: the number stays empty and the commit message serves as title.
    selection = ReviewTarget{QUuid::createUuid(), std::nullopt, commit.sha, commit.message};
    present(new GithubReviewTriggerSheet(installation, repo, *selection, m_onReviewTriggered),
            [self = QPointer(this)] {
                if (self)
                    self->selection.reset();
            });
}

void GithubRepoBrowserPage::openMerge(const GithubReviewService::PullSummary& pull)
{
    mergeCandidate = pull;
    QPointer<GithubRepoBrowserPage> self(this);
    // The success callback has to exist before the sheet it closes. It therefore gets a shared
    // slot, filled once the sheet is constructed; the QPointer inside turns null if the sheet is
    // destroyed first.
    auto shown = std::make_shared<QPointer<QWidget>>();
    auto* sheet = new GithubMergeSheet(
        installation, repo, pull,
        [self] {
            if (self)
                self->reloadPullsQuietly();
        },
        [self, pull, shown](GithubMergeMethod method) {
            // A merged pull request's sheet closes; the page says what happened.
            if (*shown)
                Sheet::dismiss(*shown);
            if (self)
                self->handleMerged(pull, method);
        });
    *shown = sheet;
    present(sheet, [self] {
        if (self)
            self->mergeCandidate.reset();
    });
}

void GithubRepoBrowserPage::handleMerged(const GithubReviewService::PullSummary& pull, GithubMergeMethod method)
{
    // Removed locally so that the row is gone at once. If the quiet reload below fails, this
    // removal still stands.
    pulls.removeIf([&](const GithubReviewService::PullSummary& entry) { return entry.number == pull.number; });
    mergeCandidate.reset();
    // Squashing number 12 into main reads "Squashed and merged #12 into main."
    showMergedNotice(tr("%1 #%2 into %3.").arg(GithubMergeMethods::pastTense(method)).arg(pull.number).arg(pull.baseRef));
    // Needed to show the notice, since showMergedNotice only stores the text and starts the timer.
    rebuild();
    reloadQuietly();
}

void GithubRepoBrowserPage::showMergedNotice(const QString& text)
{
    // Each notice takes the next number, and its timer clears the text only while that number is
    // current. With 3000 ms and a second merge after 2000 ms, the first timer wakes at 3000, finds
    // 2 instead of 1 and does nothing; the second clears its own notice at 5000.
    const int token = ++mergedNoticeToken;
    mergedNotice = text;
    QPointer<GithubRepoBrowserPage> self(this);
    // Everything is passed as a parameter because parameters are kept in the coroutine's frame.
    // Captures would live in the lambda object, which is gone after this statement while the
    // coroutine still sleeps.
    [](QPointer<GithubRepoBrowserPage> page, int token, std::chrono::milliseconds wait) -> QCoro::Task<> {
        co_await QCoro::sleepFor(wait);
        if (page && page->mergedNoticeToken == token) {
            page->mergedNotice.reset();
            page->rebuild();
        }
    }(self, token, noticeDuration);
}

// Switches between lists already held, without a request. The control that sent the choice is
// itself replaced by the rebuild.
void GithubRepoBrowserPage::setMode(int newMode)
{
    mode = newMode;
    rebuild();
}

void GithubRepoBrowserPage::rebuild()
{
    const ui::SystemColors& colours = ui::SystemColors::current();
    if (m_list) {
        // Gone from sight now; deleted once the event that rebuilt the list has returned.
        m_list->hide();
        m_column->removeWidget(m_list);
        m_list->deleteLater();
    }
    if (m_banner) {
        m_banner->hide();
        m_banner->deleteLater();
    }
    // This round may build no banner, so the pointer must not keep the one about to be deleted.
    m_banner = nullptr;
    auto* page = new ui::GroupedPage(this);
    m_list = page;
    m_column->insertWidget(0, page, 1);

    ui::GroupedSection* picker = page->addSection();
    picker->setPlain(true);
    auto* segments = new ui::SegmentedControl({tr("Pull Requests"), tr("Commits")});
    segments->segment(0)->setObjectName(u"githubPullsSegment"_s);
    segments->segment(1)->setObjectName(u"githubCommitsSegment"_s);
    // Set before chosen is connected, so restoring the index can't call setMode and start another
    // rebuild.
    segments->setIndex(mode);
    segments->setAccessibleName(tr("Type"));
    connect(segments, &ui::SegmentedControl::chosen, this, [this](int id) { setMode(id); });
    picker->addRow(segments);

    ui::GroupedSection* section = page->addSection();
    // Captures by reference, which is fine as long as it is called only within rebuild. The
    // button's own handler keeps just the page, and it reloads both lists, not only the failed
    // one.
    const auto retryRow = [&](const QString& text) {
        section->addRow(github::textLabel(text, ui::TextStyle::callout, colours.secondaryLabel));
        auto* retry = new BarButton(tr("Retry"), [this] { load(); });
        retry->setObjectName(u"githubRetry"_s);
        section->addRow(retry);
    };
    // The order matters: loading hides everything else, then an error of the whole page, and only
    // then does the mode pick a list with its own error or empty text.
    if (isLoading) {
        section->addRow(new ui::Spinner(20));
    } else if (loadError) {
        retryRow(*loadError);
    } else if (mode == 1) {
        if (commitsError) {
            retryRow(*commitsError);
        } else if (commits.isEmpty()) {
            section->addRow(github::textLabel(tr("No recent commits."), ui::TextStyle::body, colours.secondaryLabel));
        }
        // Adds no rows after a failed load, which stores an empty list beside the error.
        for (const GithubReviewService::CommitSummary& commit : commits) {
            auto* row = new ui::RowButton;
            row->setObjectName(u"githubCommit_"_s + commit.sha);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            QLabel* message = github::textLabel(commit.message, ui::TextStyle::body, colours.label, row, QFont::Medium);
            // Room for two lines and 2 pixels to spare: a line spacing of 18 gives 38. Longer
            // messages are cut off.
            message->setMaximumHeight(message->fontMetrics().lineSpacing() * 2 + 2);
            texts->addWidget(message);
            QLabel* sha = github::textLabel(github::shortSha(commit.sha), ui::TextStyle::caption, colours.secondaryLabel, row);
            QFont mono = sha->font();
            mono.setFamily(u"monospace"_s);
            // Lets Qt pick some fixed-width font where no family has the name above.
            mono.setStyleHint(QFont::Monospace);
            sha->setFont(mono);
            texts->addWidget(sha);
            row->row()->addLayout(texts, 1);
            // Holds the commit by value, because a reload replaces the list while this row and its
            // handler still exist. The pull request rows do the same.
            connect(row, &QAbstractButton::clicked, this, [this, commit] { openReview(commit); });
            section->addRow(row);
        }
    } else {
        if (pullsError) {
            retryRow(*pullsError);
        } else if (pulls.isEmpty()) {
            section->addRow(github::textLabel(tr("No open pull requests."), ui::TextStyle::body, colours.secondaryLabel));
        }
        for (const GithubReviewService::PullSummary& pull : pulls) {
            // Review and merge are siblings in a plain row, so a click on Merge doesn't also open
            // a review.
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(12);
            auto* review = new ui::RowButton(row);
            review->setObjectName(u"githubPull_%1"_s.arg(pull.number));
            review->setToolTip(tr("Runs an AI review"));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            // The title is filled in last, so a "%1" or "%2" within it isn't taken for a
            // placeholder.
            texts->addWidget(github::textLabel(u"#%1  %2"_s.arg(pull.number).arg(pull.title), ui::TextStyle::body,
                                               colours.label, review, QFont::Medium));
            texts->addWidget(github::textLabel(pull.headRef + u" → "_s + pull.baseRef, ui::TextStyle::caption,
                                               colours.secondaryLabel, review));
            review->row()->addLayout(texts, 1);
            connect(review, &QAbstractButton::clicked, this, [this, pull] { openReview(pull); });
            line->addWidget(review, 1);
            auto* merge = new QToolButton(row);
            merge->setObjectName(u"githubMerge_%1"_s.arg(pull.number));
            merge->setAutoRaise(true);
            // The symbol table has no merge arrow: the word stands in for it.
            merge->setText(tr("Merge"));
            merge->setToolButtonStyle(Qt::ToolButtonTextOnly);
            merge->setFont(ui::font(ui::TextStyle::caption, QFont::DemiBold));
            // The style sheet's corner radius of 18 is half this height, which rounds the ends
            // fully; change the two together.
            merge->setMinimumHeight(36);
            merge->setAccessibleName(tr("Merge pull request #%1").arg(pull.number));
            merge->setToolTip(tr("Merge pull request"));
            // One green serves twice, faint as the fill and solid as the text. The fill has to be
            // written as HexArgb below, since the plain name drops the alpha.
            QColor fill = github::mergeGreen();
            fill.setAlphaF(0.14);
            merge->setStyleSheet(u"QToolButton { background: %1; color: %2; border-radius: 18px; border: none; padding: 0 12px; }"_s.arg(
                fill.name(QColor::HexArgb), github::mergeGreen().name()));
            connect(merge, &QToolButton::clicked, this, [this, pull] { openMerge(pull); });
            line->addWidget(merge);
            // With this policy Qt makes the context menu from the row's own actions, so adding the
            // action is enough.
            row->setContextMenuPolicy(Qt::ActionsContextMenu);
            auto* mergeAction = new QAction(tr("Merge…"), row);
            connect(mergeAction, &QAction::triggered, this, [this, pull] { openMerge(pull); });
            row->addAction(mergeAction);
            section->addRow(row);
        }
    }

    if (mergedNotice) {
        // The banner floats over the list as a child of the page outside its layout, so it is
        // sized, placed, shown and raised by hand.
        auto* banner = new QLabel(this);
        m_banner = banner;
        banner->setObjectName(u"githubMergedNotice"_s);
        banner->setText(u"✓ "_s + *mergedNotice);
        banner->setFont(ui::font(ui::TextStyle::subheadline, QFont::DemiBold));
        banner->setStyleSheet(u"QLabel { color: white; background: %1; border-radius: 16px; padding: 10px 16px; }"_s.arg(
            github::mergeGreen().name()));
        // Has to come before the move, which uses the banner's size: on a 400 by 600 page, a 200
        // by 40 banner lands at 100, 540, centred and 20 above the bottom.
        banner->adjustSize();
        banner->move((width() - banner->width()) / 2, height() - banner->height() - 20);
        banner->show();
        banner->raise();
    }
}

} // namespace wyvra
