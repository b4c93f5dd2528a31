/*
 * Lets the user pick a merge method and merges one pull request on GitHub. The chosen method is
 * not a field of the sheet: choose() stores it through GithubMergeMethods, and refresh() and
 * mergeNow() read it back from there. isMerging and errorText decide what the controls show, and
 * refresh() has to run after either changes. The outcome goes to one of two callbacks; after a
 * merge the sheet does not close itself but leaves that to onMerged.
 */
#include "Wyvra/github/GithubMergeSheet.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/github/GithubViewPieces.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SystemColors.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {
// Gives the order of the segments. The constructor makes one button for each entry, and refresh()
// relies on that when it looks them up.
constexpr GithubMergeMethod allMethods[] = {GithubMergeMethod::merge, GithubMergeMethod::squash, GithubMergeMethod::rebase};
}

GithubMergeSheet::GithubMergeSheet(GithubReviewService::Installation installation, GithubReviewService::RepoRef repo,
                                   GithubReviewService::PullSummary pr, std::function<void()> onMergeFailed,
                                   std::function<void(GithubMergeMethod)> onMerged, QWidget* parent)
    : QWidget(parent), m_installation(std::move(installation)), m_repo(std::move(repo)), m_pr(std::move(pr)),
      m_onMergeFailed(std::move(onMergeFailed)), m_onMerged(std::move(onMerged))
{
    setObjectName(u"githubMergeSheet"_s);
    const ui::SystemColors& colours = ui::SystemColors::current();
    m_cancel = new BarButton(tr("Cancel"), [this] {
        // The button is disabled during a merge too; this check also holds if the handler is
        // reached another way.
        if (!isMerging)
            Sheet::dismiss(this);
    });
    m_cancel->setObjectName(u"githubMergeCancel"_s);
    QStackedLayout* stack = ui::sheetPage(this, tr("Merge Pull Request"), m_cancel);
    auto* content = new QWidget;
    stack->addWidget(content);
    // What the sheet says scrolls when the sheet is small (a long title, an error); the merge
    // button stays in sight below it.
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 16);
    outer->setSpacing(12);
    auto* scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    // The title is filled in last, so a "%1" inside it is left as it is and not taken for a
    // placeholder.
    header->addWidget(github::textLabel(u"#%1  %2"_s.arg(m_pr.number).arg(m_pr.title), ui::TextStyle::headline,
                                        colours.label, content));
    header->addWidget(github::textLabel(m_pr.headRef + u" → "_s + m_pr.baseRef + u' ' + tr("in") + u' ' + m_repo.owner
                                            + u'/' + m_repo.repo,
                                        ui::TextStyle::caption, colours.secondaryLabel, content));
    column->addLayout(header);

    auto* method = new QVBoxLayout;
    method->setSpacing(8);
    method->addWidget(github::textLabel(tr("Merge method"), ui::TextStyle::subheadline, colours.label, content, QFont::DemiBold));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_methods = new QButtonGroup(this);
    m_methods->setExclusive(false); // an unknown stored value selects none
    for (GithubMergeMethod each : allMethods) {
        auto* segment = new QPushButton(GithubMergeMethods::title(each), content);
        segment->setObjectName(u"githubMethod_"_s + GithubMergeMethods::raw(each));
        segment->setCheckable(true);
        github::styleSegment(segment);
        // The enum value serves as the button's id, which the click handler casts back and
        // refresh() uses for its lookup.
        m_methods->addButton(segment, int(each));
        segments->addWidget(segment, 1);
    }
    // As the group is not exclusive, a click toggles just the one segment, and clicking the
    // checked one would clear it. choose() ends in refresh(), which sets all of them from the
    // stored value. setChecked() does not emit idClicked, so this does not loop.
    connect(m_methods, &QButtonGroup::idClicked, this, [this](int id) { choose(GithubMergeMethod(id)); });
    method->addLayout(segments);
    m_description = github::textLabel({}, ui::TextStyle::caption, colours.secondaryLabel, content);
    m_description->setObjectName(u"githubMethodDescription"_s);
    method->addWidget(m_description);
    column->addLayout(method);

    // Both branch names go in with one arg() call, so a "%2" within the first is not replaced by
    // the second.
    column->addWidget(github::textLabel(u"⚠ "_s
                                            + tr("This merges %1 into %2 on GitHub right now. It can't be undone automatically.")
                                                  .arg(m_pr.headRef, m_pr.baseRef),
                                        ui::TextStyle::caption, colours.secondaryLabel, content));
    m_error = github::textLabel({}, ui::TextStyle::caption, colours.red, content);
    m_error->setObjectName(u"githubMergeError"_s);
    column->addWidget(m_error);
    column->addStretch(1);
    m_merge = new QPushButton(content);
    m_merge->setObjectName(u"githubMergeButton"_s);
    m_merge->setStyleSheet(u"QPushButton { background: %1; color: white; border-radius: 8px; padding: 8px; }"
                           "QPushButton:disabled { background: %2; }"_s.arg(github::mergeGreen().name(),
                                                                           github::mergeGreen().lighter(140).name()));
    connect(m_merge, &QPushButton::clicked, this, [this] { mergeNow(); });
    auto* action = new QHBoxLayout;
    action->setContentsMargins(16, 0, 16, 0);
    action->addWidget(m_merge);
    outer->addLayout(action);
    refresh();
}

void GithubMergeSheet::choose(GithubMergeMethod method)
{
    // The stored method stays put while a merge is running.
    if (isMerging)
        return;
    GithubMergeMethods::store(method);
    refresh();
}

void GithubMergeSheet::refresh()
{
    // Compares the raw text, so a value that matches no method leaves every segment unchecked. The
    // description and mergeNow() use stored() instead, which gives a method in any case.
    const QString stored = GithubMergeMethods::storedRaw();
    for (GithubMergeMethod each : allMethods) {
        QAbstractButton* segment = m_methods->button(int(each));
        segment->setChecked(GithubMergeMethods::raw(each) == stored);
        segment->setEnabled(!isMerging);
    }
    m_description->setText(GithubMergeMethods::description(GithubMergeMethods::stored(), m_pr.baseRef));
    m_error->setText(errorText.value_or(QString()));
    // Hidden when there is no error, so the empty label takes no room or spacing in the column.
    m_error->setVisible(errorText.has_value());
    m_merge->setText(isMerging ? tr("Merging…") : tr("Merge Pull Request"));
    m_merge->setEnabled(!isMerging);
    m_cancel->setEnabled(!isMerging);
}

QCoro::Task<> GithubMergeSheet::mergeNow()
{
    // isMerging is set before the first await, so a second call made while the request runs ends
    // here.
    if (isMerging)
        co_return;
    QPointer<GithubMergeSheet> self(this);
    isMerging = true;
    errorText.reset();
    refresh();
    // The method and both callbacks are copied into the coroutine because they are needed after
    // the await, when the sheet and its members may be gone. The outcome is then still reported.
    const GithubMergeMethod method = GithubMergeMethods::stored();
    const auto onMerged = m_onMerged;
    const auto onMergeFailed = m_onMergeFailed;
    std::optional<QString> failure;
    try {
        // The head commit sent along is the one the sheet was opened with; it is not looked up
        // again here.
        const GithubReviewService::MergeResult result = co_await GithubReviewService::shared().merge(
            m_installation.installationId, m_repo.owner, m_repo.repo, m_pr.number, GithubMergeMethods::raw(method),
            m_pr.headSha);
        // GitHub may answer without merging (a conflict, a required check): that is no success.
        if (!result.merged)
            failure = result.message.trimmed().isEmpty() ? FriendlyError::genericMessage() : result.message;
    } catch (...) {
        failure = FriendlyError::message(std::current_exception());
    }
    // The controls come back before any callback runs, after a success as well as a failure.
    if (self) {
        isMerging = false;
        refresh();
    }
    if (!failure) {
        if (onMerged)
            onMerged(method);
        co_return;
    }
    // The callback may close the sheet, hence the second look at self after it. The error text is
    // set only once the sheet is known to be still there.
    if (onMergeFailed)
        onMergeFailed();
    if (!self)
        co_return;
    errorText = failure;
    refresh();
}

} // namespace wyvra
