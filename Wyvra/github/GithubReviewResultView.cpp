/*
 * Follows one review run by polling the backend and shows its state, and once it is complete the
 * findings by file. `poll()` writes `run`, `fetchError` and `m_failures`; `state()` derives a
 * single state from the first two, and `present()` replaces the content widget when something
 * differs from what was last shown. Showing the widget starts the loop and hiding it stops the
 * loop. `m_generation` ties these together: a loop holds the number it was started with and gives
 * up after its next wait if the member has moved on.
 */
#include "Wyvra/github/GithubReviewResultView.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/github/DiffView.h"
#include "Wyvra/github/GithubViewPieces.h"
#include "Wyvra/richtext/MarkdownText.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/Counted.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QHideEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

// A path on one line, shortened in the middle when the line is too short for it.
class MiddleElidedLabel final : public QLabel {
public:
    // The visible text may be shortened, so the tool tip and the accessible name carry the whole
    // path.
    MiddleElidedLabel(QString text, QWidget* parent)
        : QLabel(parent), m_full(std::move(text))
    {
        setToolTip(m_full);
        setAccessibleName(m_full);
        setMinimumWidth(40);
        // An ignored width keeps a long path from widening the page: the layout gives the label
        // the room there is, and the text is cut to that.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    // Measured from the full path and not from the shortened text, so the `setText` in
    // `resizeEvent` leaves the hint as it was.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_full), fontMetrics().height()}; }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortened from `m_full` each time, so characters dropped at a narrow width come back
        // when the label grows.
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

private:
    QString m_full;
};

// An icon beside a caption, as a label of the statistics row.
QWidget* figure(const QString& symbol, const QString& text, const QColor& colour, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = new QLabel(box);
    // The icon follows the height of the caption font, so both grow together when that font does.
    const int size = QFontMetrics(ui::font(ui::TextStyle::caption)).height();
    icon->setPixmap(symbolPixmap(symbol, size - 2, colour, box->devicePixelRatioF()));
    row->addWidget(icon);
    QLabel* label = github::textLabel(text, ui::TextStyle::caption, colour, box);
    label->setWordWrap(false);
    row->addWidget(label);
    return box;
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& colour, QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setPixmap(symbolPixmap(symbol, size, colour, parent->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

// The two statuses that end the polling. A status unknown here counts as unfinished, which matches
// `state()`, where it falls through to waiting.
bool isFinished(const GithubReviewService::ReviewRun& run)
{
    return run.status == u"complete"_s || run.status == u"failed"_s;
}

} // namespace

GithubReviewResultView::GithubReviewResultView(QString runId, QWidget* parent)
    : QWidget(parent), runId(std::move(runId)), m_column(new QVBoxLayout(this))
{
    setObjectName(u"githubReviewResult"_s);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Nothing has been fetched yet, so this shows loading. `m_shownState` is still empty and
    // cannot match, so the content is built.
    present(state());
    // Colours are read when the content is built: build it again when the scheme changes.
    ui::followAppearance(this, [this] {
        if (m_shownState) {
            // Without this reset `present()` would find state, run and error unchanged and keep
            // the widgets with the old colours.
            m_shownState.reset();
            present(state());
        }
    });
}

GithubReviewResultView::~GithubReviewResultView()
{
    // Outdates a loop that is still waiting. `poll()` tests its `QPointer` before it reads this
    // counter, so it does not touch a destroyed view.
    ++m_generation;
}

// The order decides. An error hides a run fetched earlier, which stays in `run`: if a fetch fails
// while the run is "running", the error shows, and the next good answer brings the run's own state
// back.
GithubReviewResultView::State GithubReviewResultView::state() const
{
    if (fetchError)
        return State::error;
    if (!run)
        return State::loading;
    if (run->status == u"complete"_s)
        return State::complete;
    if (run->status == u"failed"_s)
        return State::failed;
    return State::waiting;
}

QCoro::Task<std::optional<GithubReviewResultView::ReviewRun>> GithubReviewResultView::fetchRun(QString runId)
{
    co_return co_await GithubReviewService::shared().fetchRun(std::move(runId));
}

// Doubles once per failure and cuts at the limit: 1 failure gives 4 s, 4 give 32 s, and 5 give 64
// s, cut to 60 s. The loop ends as soon as the limit is reached, so a long row of failures cannot
// overflow the pause.
std::chrono::milliseconds GithubReviewResultView::pauseAfter(int failures)
{
    if (failures <= 0)
        return 2s;
    const std::chrono::milliseconds limit = 60s;
    std::chrono::milliseconds pause = 2s;
    for (int i = 0; i < failures && pause < limit; ++i)
        pause *= 2;
    return std::min(pause, limit);
}

bool GithubReviewResultView::endsPolling(const GithubReviewService::GithubReviewError& error)
{
    // An error with a status is judged by the status alone. It has to come first, because a 500
    // answer carries the generic text as well and would otherwise end the polling below. 408 and
    // 429 are left out as they can pass with time; 401 does end it, unlike in the service's
    // `isPermanent()`.
    if (const std::optional<int> status = error.status())
        return *status >= 400 && *status <= 499 && *status != 408 && *status != 429;
    // Nothing was sent: signed out, or no address could be made of the run id.
    return error.text() == QCoreApplication::translate("GithubReviewService", GithubReviewService::signInText)
           || error.text() == FriendlyError::genericMessage();
}

void GithubReviewResultView::startPolling()
{
    // Raising the number makes an older loop end at its next check, so two loops do not go on side
    // by side. Resetting the failures brings the pause back to 2 s.
    const int generation = ++m_generation;
    m_failures = 0;
    m_polling = true;
    poll(generation);
}

void GithubReviewResultView::stopPolling()
{
    // A request already sent is not called back; its answer meets a changed generation in `poll()`
    // and is dropped.
    ++m_generation;
    m_polling = false;
}

void GithubReviewResultView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. They are passed over here and in `hideEvent`, so minimising neither stops nor
    // restarts the loop.
    if (!event->spontaneous())
        startPolling();
}

void GithubReviewResultView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        stopPolling();
}

// One round is a fetch, an update of the fields, a `present()` and a pause. After each `co_await`
// the view may be gone or the loop replaced, so both are checked before a member is touched again.
// A new wait added here needs the same check.
QCoro::Task<> GithubReviewResultView::poll(int generation)
{
    QPointer<GithubReviewResultView> self(this);
    while (true) {
        std::optional<ReviewRun> fetched;
        std::optional<QString> failure;
        bool final = false;
        try {
            fetched = co_await fetchRun(runId);
        } catch (const GithubReviewService::GithubReviewError& error) {
            failure = error.text();
            final = endsPolling(error);
        } catch (...) {
            // `final` stays false on this path, so an unexpected exception shows its text but the
            // loop goes on.
            failure = FriendlyError::genericMessage();
        }
        if (!self || generation != m_generation)
            co_return;
        if (failure) {
            // `run` is left alone, so Retry can return to the last known state and not to a blank
            // start.
            fetchError = failure;
            ++m_failures;
        } else {
            fetchError.reset();
            m_failures = 0;
            run = std::move(fetched); // a JSON null: nothing to show yet, and asked for again
            final = run && isFinished(*run);
        }
        // Comes before `present()`, which emits `stateChanged()`: a listener that asks
        // `isPolling()` then already gets false.
        if (final)
            m_polling = false;
        present(state());
        if (final)
            co_return;
        const std::chrono::milliseconds wait = pauseAfter(m_failures);
        // The replaceable wait is used when one is set, otherwise the real timer.
        if (pause)
            co_await pause(wait);
        else
            co_await QCoro::sleepFor(wait);
        if (!self || generation != m_generation)
            co_return;
    }
}

void GithubReviewResultView::present(State shown)
{
    // A poll that brings nothing new ends here, so the spinner is not restarted every 2 s and no
    // signal is sent. The error text is compared as well, so one error following another still
    // rebuilds.
    if (m_shownState == shown && m_shownRun == run && m_shownError == fetchError)
        return;
    m_shownState = shown;
    m_shownRun = run;
    m_shownError = fetchError;
    if (m_content) {
        // Retry rebuilds from inside its own click: the old content goes once that has returned.
        m_content->hide();
        m_column->removeWidget(m_content);
        m_content->deleteLater();
    }
    // `makeComplete()` reads `run` without a check. That holds because `state()` returns complete
    // only when there is a run, so `shown` must come from `state()`.
    m_content = shown == State::complete ? makeComplete() : makeCentred(shown);
    m_column->addWidget(m_content);
    Q_EMIT stateChanged();
}

QWidget* GithubReviewResultView::makeCentred(State shown)
{
    const ui::SystemColors& colours = ui::SystemColors::current();
    auto* box = new QWidget(this);
    box->setObjectName(u"githubReviewState"_s);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->addStretch();
    // The two helpers add to `column` and `box` of this call; `line` hands the label back so that
    // a case can name it.
    const auto centred = [&](QWidget* widget) { column->addWidget(widget, 0, Qt::AlignHCenter); };
    const auto line = [&](const QString& text, ui::TextStyle style) {
        QLabel* label = github::textLabel(text, style, colours.secondaryLabel, box);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        return label;
    };
    switch (shown) {
    case State::loading:
        column->setSpacing(8);
        centred(new ui::Spinner(20, box));
        line(tr("Loading…"), ui::TextStyle::subheadline);
        break;
    case State::waiting:
        column->setSpacing(16);
        centred(new ui::Spinner(24, box));
        // Just "running" gets the reviewing text. Every other unfinished status, an unknown one
        // included, reads as queued.
        line(run && run->status == u"running"_s ? tr("Reviewing changed files…") : tr("Queued…"), ui::TextStyle::subheadline)
            ->setObjectName(u"githubReviewWaiting"_s);
        break;
    case State::failed: {
        column->setSpacing(12);
        const int size = QFontMetrics(ui::font(ui::TextStyle::largeTitle)).height();
        centred(symbolLabel(u"exclamationmark.triangle.fill"_s, size, colours.orange, box));
        // The run's own message is preferred, and the general sentence stands in when it has none.
        line(run && run->errorMessage ? *run->errorMessage : tr("The review couldn't be completed. Please try again."),
             ui::TextStyle::subheadline)
            ->setObjectName(u"githubReviewFailure"_s);
        break;
    }
    case State::error: {
        column->setSpacing(12);
        const int size = QFontMetrics(ui::font(ui::TextStyle::largeTitle)).height();
        centred(symbolLabel(u"exclamationmark.triangle"_s, size, colours.secondaryLabel, box));
        line(fetchError.value_or(QString()), ui::TextStyle::subheadline)->setObjectName(u"githubReviewError"_s);
        auto* retry = new BarButton(tr("Retry"), [this] {
            // The error must go first, or `state()` would still answer error. The view then falls
            // back to the last fetched run, or to loading if there was none, and the new loop asks
            // at once without sitting out the old pause, which may be 60 s.
            fetchError.reset();
            present(state());
            startPolling();
        });
        retry->setObjectName(u"githubRetry"_s);
        centred(retry);
        break;
    }
    // This state has its own builder; the case is here so that the switch names every state.
    case State::complete:
        break;
    }
    column->addStretch();
    return box;
}

QWidget* GithubReviewResultView::makeComplete()
{
    const ui::SystemColors& colours = ui::SystemColors::current();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"githubReviewScroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page takes the width of the viewport, so with the horizontal bar off its content has to
    // wrap or be shortened to fit.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because `setWidget` below takes ownership of it.
    auto* page = new QWidget;
    page->setObjectName(u"githubReviewPage"_s);
    page->setAutoFillBackground(false);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    if (run->summary && !run->summary->isEmpty()) {
        auto* summary = new MarkdownText(page);
        summary->setObjectName(u"githubReviewSummary"_s);
        summary->setTextColor(colours.label);
        summary->setMarkdown(*run->summary);
        column->addWidget(summary);
    }

    auto* figures = new QHBoxLayout;
    figures->setSpacing(12);
    figures->addWidget(figure(u"doc.text.magnifyingglass"_s, ui::counted(run->filesReviewed, tr("%1 file reviewed"), tr("%1 files reviewed")),
                              colours.secondaryLabel, page));
    if (run->filesSkipped >= 1)
        figures->addWidget(figure(u"ellipsis.circle"_s, tr("%1 skipped").arg(run->filesSkipped), colours.secondaryLabel, page));
    if (run->postedToGithub)
        figures->addWidget(figure(u"checkmark.seal.fill"_s, tr("Posted to GitHub"), colours.green, page));
    figures->addStretch();
    column->addLayout(figures);

    auto* divider = new QWidget(page);
    divider->setFixedHeight(1);
    // A plain `QWidget` paints its palette's window colour only with this on; without it the line
    // would not be seen.
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, colours.separator);
    divider->setPalette(palette);
    column->addWidget(divider);

    // A run without findings is treated like one with an empty list, and both lead to the "No
    // issues found" text.
    const QList<github::FindingGroup> groups = github::groupFindings(run->findings.value_or(QList<github::Finding>{}));
    if (groups.isEmpty())
        column->addWidget(github::textLabel(tr("No issues found. Nice work!"), ui::TextStyle::subheadline,
                                            colours.secondaryLabel, page));
    QFont mono = ui::font(ui::TextStyle::caption);
    // Replaces the family and keeps the caption size, so line numbers and messages match in
    // height.
    mono.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    mono.setStyleHint(QFont::Monospace);
    for (const github::FindingGroup& group : groups) {
        auto* block = new QVBoxLayout;
        block->setSpacing(8);
        auto* path = new MiddleElidedLabel(group.file, page);
        path->setObjectName(u"githubReviewFile"_s);
        path->setFont(ui::font(ui::TextStyle::subheadline, QFont::DemiBold));
        ui::setTextColor(path, colours.label);
        block->addWidget(path);
        // With a patch for the file the findings are handed to the diff. Without one they are
        // listed below the path, so no finding is lost for want of a diff.
        if (const std::optional<QString> patch = github::patchFor(*run, group.file)) {
            block->addWidget(new DiffView(*patch, group.findings, page));
        } else {
            auto* list = new QVBoxLayout;
            list->setSpacing(6);
            for (const github::Finding& finding : group.findings) {
                auto* row = new QHBoxLayout;
                row->setSpacing(8);
                auto* number = new QLabel(finding.line ? tr("L%1").arg(*finding.line) : u"—"_s, page);
                number->setFont(mono);
                ui::setTextColor(number, colours.secondaryLabel);
                number->setFixedWidth(44);
                number->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                row->addWidget(number, 0, Qt::AlignTop);
                QLabel* message = github::textLabel(finding.message, ui::TextStyle::caption, colours.label, page);
                row->addWidget(message, 1, Qt::AlignTop);
                list->addLayout(row);
            }
            block->addLayout(list);
        }
        column->addLayout(block);
    }
    // Takes up the spare height, so a short review stays at the top.
    column->addStretch();
    return scroll;
}

QStringList GithubReviewResultView::shownTexts() const
{
    QStringList texts;
    if (!m_content)
        return texts;
    for (const QWidget* widget : m_content->findChildren<QWidget*>()) {
        if (widget->isHidden())
            continue;
        // Has to come before the `QLabel` test, which this class would pass too, giving the
        // shortened text. It is a `dynamic_cast` because the class has no `Q_OBJECT`, which
        // `qobject_cast` needs. Labels that hold just an icon have no text and are skipped.
        if (const auto* elided = dynamic_cast<const MiddleElidedLabel*>(widget))
            texts.append(elided->fullText());
        else if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty())
            texts.append(label->text());
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts.append(button->text());
        else if (const auto* summary = qobject_cast<const MarkdownText*>(widget))
            texts.append(summary->markdown());
    }
    return texts;
}

} // namespace wyvra
