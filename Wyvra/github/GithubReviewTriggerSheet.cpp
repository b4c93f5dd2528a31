/*
 * Shows a sheet for one review target, sends the review request and passes the resulting run id
 * on. The constructor builds the labels, the checkbox and the run button. From then on `refresh()`
 * redraws the error line and the button from `errorText` and `isTriggering`, so a change to either
 * field shows only after that call. `trigger()` is a coroutine that may outlive the sheet. Before
 * it waits it copies what it needs afterwards, and it touches members again only once it knows the
 * sheet still exists.
 */
#include "Wyvra/github/GithubReviewTriggerSheet.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/github/GithubReviewWindow.h"
#include "Wyvra/github/GithubViewPieces.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

// `m_error` and `m_run` must both exist before the closing `refresh()`, which writes to each of
// them. Colours passed to the labels are read once here.
GithubReviewTriggerSheet::GithubReviewTriggerSheet(GithubReviewService::Installation installation,
                                                   GithubReviewService::RepoRef repo,
                                                   GithubRepoBrowserPage::ReviewTarget target,
                                                   GithubReviewCallback onTriggered, QWidget* parent)
    : QWidget(parent), m_installation(std::move(installation)), m_repo(std::move(repo)), m_target(std::move(target)),
      m_onTriggered(std::move(onTriggered))
{
    setObjectName(u"githubReviewTriggerSheet"_s);
    const ui::SystemColors& colours = ui::SystemColors::current();
    auto* close = new BarButton(tr("Close"), [this] { Sheet::dismiss(this); });
    close->setObjectName(u"githubTriggerClose"_s);
    QStackedLayout* stack = ui::sheetPage(this, tr("AI Review"), close);
    auto* content = new QWidget;
    stack->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    QLabel* title = github::textLabel(m_target.title, ui::TextStyle::headline, colours.label, content);
    // Room for three lines and two spare pixels: with a line spacing of 18 the cap is 18 * 3 + 2 =
    // 56, so a very long title cannot push the rest of the sheet down.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 3 + 2);
    header->addWidget(title);
    const QString place = m_repo.owner + u'/' + m_repo.repo;
    // A pull request number decides the wording even if a commit id is present too. The commit
    // branch falls back to an empty string, so a target with neither still builds a label.
    const QString what = m_target.prNumber ? tr("Pull request #%1 in %2").arg(*m_target.prNumber).arg(place)
                                           : tr("Commit %1 in %2").arg(github::shortSha(m_target.commitSha.value_or(QString())), place);
    header->addWidget(github::textLabel(what, ui::TextStyle::caption, colours.secondaryLabel, content));
    column->addLayout(header);

    auto* post = new QHBoxLayout;
    auto* postTexts = new QVBoxLayout;
    postTexts->setSpacing(3);
    postTexts->addWidget(github::textLabel(tr("Post to GitHub"), ui::TextStyle::subheadline, colours.label, content, QFont::DemiBold));
    postTexts->addWidget(github::textLabel(m_target.prNumber ? tr("Also leave the findings as a real PR review on GitHub.")
                                                             : tr("Also leave the findings as a Check Run on GitHub."),
                                           ui::TextStyle::caption, colours.secondaryLabel, content));
    post->addLayout(postTexts, 1);
    m_post = new QCheckBox(content);
    m_post->setObjectName(u"githubPostToGithub"_s);
    m_post->setAccessibleName(tr("Post to GitHub"));
    // Set before the signal is connected, so the initial state does not run the handler. After
    // that the box writes to the field, and `trigger()` reads the field, not the box.
    m_post->setChecked(postToGithub);
    connect(m_post, &QCheckBox::toggled, this, [this](bool on) { postToGithub = on; });
    post->addWidget(m_post);
    column->addLayout(post);

    m_error = github::textLabel({}, ui::TextStyle::caption, colours.red, content);
    m_error->setObjectName(u"githubTriggerError"_s);
    column->addWidget(m_error);
    column->addStretch(1);
    // The sheet's one prominent action, filled with the accent as the app's other main buttons.
    m_run = new ui::ContentButton(content);
    m_run->setObjectName(u"githubRunReview"_s);
    m_run->setFocusPolicy(Qt::StrongFocus);
    // The look is a callback and its fill a nested one, so the accent and the enabled state are
    // read when the fill is asked for. That is how the half-transparent fill follows the
    // `setEnabled()` call in `refresh()`.
    m_run->setLook([this] {
        ui::ContentButton::Look look;
        look.fill = [this](const QRectF&) {
            QColor fill = BrandTheme::accent();
            if (!m_run->isEnabled())
                fill.setAlphaF(0.5);
            return QBrush(fill);
        };
        look.foreground = Qt::white;
        look.font = ui::font(ui::TextStyle::headline);
        look.radius = 10;
        look.paddingV = 10;
        look.paddingH = 16;
        look.expanding = true;
        return look;
    });
    connect(m_run, &QAbstractButton::clicked, this, [this] { trigger(); });
    column->addWidget(m_run);
    refresh();
}

// The number goes in first and the free text last, so a percent sign in a repository name is not
// taken for a placeholder. The commit form fills both places in a single `arg` call for the same
// effect.
QString GithubReviewTriggerSheet::reviewTitle(const GithubReviewService::RepoRef& repo,
                                              const GithubRepoBrowserPage::ReviewTarget& target)
{
    const QString place = repo.owner + u'/' + repo.repo;
    if (target.prNumber)
        return tr("Review PR #%1 in %2").arg(*target.prNumber).arg(place);
    return tr("Review commit %1 in %2").arg(github::shortSha(target.commitSha.value_or(QString())), place);
}

void GithubReviewTriggerSheet::refresh()
{
    m_error->setText(errorText.value_or(QString()));
    m_error->setVisible(errorText.has_value());
    m_run->setText(isTriggering ? tr("Starting…") : tr("Run AI Review"));
    m_run->setBusy(isTriggering);
    m_run->setEnabled(!isTriggering);
}

// Runs up to the `co_await` inside the click, then resumes when the service answers. Success and
// failure both end in the same reset, which makes the button usable again if the sheet is still
// there.
QCoro::Task<> GithubReviewTriggerSheet::trigger()
{
    // The button is disabled during a request, but this method is public, so the flag also stops a
    // second review when it is called directly.
    if (isTriggering)
        co_return;
    // Turns null when the sheet is deleted, which `this` would not reveal after the wait.
    QPointer<GithubReviewTriggerSheet> self(this);
    isTriggering = true;
    errorText.reset();
    refresh();
    // Copies: the sheet may be closed while the request runs, and the run is still handed on.
    const GithubReviewCallback onTriggered = m_onTriggered;
    const QString title = reviewTitle(m_repo, m_target);
    std::optional<QString> runId;
    std::optional<QString> failure;
    try {
        // The arguments are taken from the members before the coroutine suspends, and the service
        // receives them by value. Toggling the checkbox during the request therefore affects only
        // a later run.
        runId = co_await GithubReviewService::shared().triggerReview(m_installation.installationId, m_repo.owner,
                                                                     m_repo.repo, postToGithub, m_target.prNumber,
                                                                     m_target.commitSha);
    } catch (...) {
        failure = FriendlyError::message(std::current_exception());
    }
    // Uses locals only, so a finished run is delivered even when the sheet has gone. With a
    // callback the sheet is not dismissed here; without one it closes after the review window has
    // been asked for.
    if (runId) {
        if (onTriggered) {
            onTriggered(*runId, title);
        } else {
            GithubReviewWindows::open(*runId);
            if (self)
                Sheet::dismiss(self);
        }
    }
    // Checked after the hand-over as well as after the wait, since the callback or the dismissal
    // may have ended the sheet. Everything below writes to members.
    if (!self)
        co_return;
    // Empty after a success, which hides the error line; after a failure it holds the sentence to
    // show.
    errorText = failure;
    isTriggering = false;
    refresh();
}

} // namespace wyvra
