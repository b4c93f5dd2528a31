#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::testing {

// Every screen of the application in each of its states, made ready to be looked at: the picture
// tool (tests/render) draws them to PNG files, and a test draws each once to catch a screen that
// no longer builds. A screen's states are set through its real services where they can be (the
// login's code stage is reached by asking a fake backend for a code).
struct Screen {
    QString name;
    QStringList states; // the first is the default
    QSize size;         // the size it is usually looked at
    // Makes the view in the state at the size; it is shown (offscreen) and settled on return.
    std::function<std::unique_ptr<QWidget>(const QString& state, QSize size)> make;
    // The sizes the program really gives it: the window's first size (a sheet's ideal size) and
    // the smallest the user can make it, with the window's menu bar taken off.
    QSize defaultSize;
    QSize minimumSize;
    // The controls (object names) that must be in sight at those sizes, or a visible scroll away,
    // where the state shows them.
    QStringList controls;
};

const QList<Screen>& screenCatalogue();
const Screen* findScreen(const QString& name);

// Why `control` can be neither seen in `view` nor scrolled into sight with a scroll bar on
// screen (cut off by its parent, below the fold of a scroll area without a scroll bar, outside
// the view); nothing when it can.
std::optional<QString> whyOutOfReach(const QWidget& view, const QWidget& control);

// Draws a view that make() returned; the image has the view's size at the screen's pixel ratio.
QImage grabScreen(QWidget& view);

// Shows a view at a size and lets its queued layout and paint events run.
void settleScreen(QWidget& view, QSize size, int eventPasses = 2);

} // namespace wyvra::testing
