/*
 * Builds the review window and keeps one such window per run id. A request enters through
 * `open()`, which goes to `opener` if one is set and otherwise to `show()`, where an existing
 * window is looked up before a new one is made. The registry holds guarded pointers and does not
 * own the windows: each deletes itself on closing, and its entry then reads as null.
 */
#include "Wyvra/github/GithubReviewWindow.h"

#include "Wyvra/github/GithubReviewResultView.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

// Two names are shadowed in this constructor, so `this->` matters: the parameter `runId` has been
// moved from by the time the body runs, and the local `close` is the button, not the window's
// method.
GithubReviewWindowView::GithubReviewWindowView(std::optional<QString> runId, QWidget* parent)
    : QWidget(parent), runId(std::move(runId))
{
    setObjectName(u"githubReviewWindow"_s);
    setWindowTitle(tr("AI Review"));
    setMinimumSize(minimumWindowSize);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(u"githubReviewBar"_s);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 4, 8, 4);
    auto* title = new QLabel(tr("AI Review"), bar);
    title->setObjectName(u"githubReviewTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(ui::font(ui::TextStyle::headline));
    // The cancel role makes Escape close the window too.
    auto* close = new BarButton(tr("Close"), BarButton::Role::cancel, [this] { this->close(); }, bar);
    close->setObjectName(u"githubReviewClose"_s);
    close->setAccessibleName(tr("Close"));
    // Keeps the title centred against the button.
    auto* balance = new QWidget(bar);
    // An empty widget as wide as the button: if the button wants 60 pixels, 60 are also kept on
    // the left, and the stretched title sits in the true middle.
    balance->setFixedWidth(close->sizeHint().width());
    barRow->addWidget(balance);
    barRow->addWidget(title, 1);
    barRow->addWidget(close);
    column->addWidget(bar);
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    // Without this the one-pixel line would not paint its palette's window colour, which is where
    // the separator colour is put below.
    rule->setAutoFillBackground(true);
    column->addWidget(rule);

    if (this->runId) {
        m_result = new GithubReviewResultView(*this->runId, this);
        column->addWidget(m_result, 1);
    } else {
        auto* empty = new ui::ContentUnavailable(u"chevron.left.forwardslash.chevron.right"_s, tr("No Review Selected"),
                                                 QString(), this);
        empty->setObjectName(u"githubNoReview"_s);
        column->addWidget(empty, 1);
    }
    // The window, title and line get their colours only in this callback, so a new coloured part
    // of the bar belongs here too.
    ui::followAppearance(this, [this, title, rule] {
        const ui::SystemColors& colours = ui::SystemColors::current();
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colours.background);
        setPalette(palette);
        ui::setTextColor(title, colours.label);
        QPalette line = rule->palette();
        line.setColor(QPalette::Window, colours.separator);
        rule->setPalette(line);
    });
}

void GithubReviewWindowView::fitToScreen(const QRect& available, const QWidget* over)
{
    fitWindowToScreen(*this, {minimumWindowSize, defaultWindowSize}, available, over);
}

// Created on first use and shared by the methods below. A closed window's entry stays behind as a
// null pointer until the same run is shown again or `closeAll()` empties the table.
QHash<QString, QPointer<GithubReviewWindowView>>& GithubReviewWindows::windows()
{
    static QHash<QString, QPointer<GithubReviewWindowView>> open;
    return open;
}

void GithubReviewWindows::open(const QString& runId)
{
    if (opener)
        opener(runId);
    else
        show(runId);
}

// Null both for a run that was never shown and for one whose window has been deleted; looking up
// an unknown id adds no entry.
GithubReviewWindowView* GithubReviewWindows::windowFor(const QString& runId)
{
    return windows().value(runId).data();
}

// Placement happens only for a new window. One that is already open keeps its size and position,
// ignores `over`, and is just brought to the front.
GithubReviewWindowView* GithubReviewWindows::show(const QString& runId, QWidget* over)
{
    GithubReviewWindowView* window = windowFor(runId);
    if (!window) {
        window = new GithubReviewWindowView(runId);
        window->setWindowFlag(Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        windows().insert(runId, window);
        // Over the window it was opened from, not wherever the window manager puts a new one.
        if (!over)
            over = QApplication::activeWindow();
        // A window cannot be centred over itself, so such an `over` is dropped. It may also be
        // null already, when the application has no active window.
        if (over && over->window() == window)
            over = nullptr;
        window->fitToScreen(availableGeometryFor(over), over);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void GithubReviewWindows::closeAll()
{
    // Works on a copy and empties the table first, so whatever closing a window sets off can
    // change the table without disturbing this loop.
    const auto open = windows();
    windows().clear();
    for (const QPointer<GithubReviewWindowView>& window : open) {
        if (window)
            window->close();
    }
}

} // namespace wyvra
