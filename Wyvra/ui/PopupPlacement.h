#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace wyvra::ui {

// Where a popup may lie: inside its window along each direction the window is large enough for
// it, else on the screen's free area. A popup that reached past its window would stand over the
// title bar or on the desktop beside it. `window` is the window's content in global coordinates.
QRect popupRoom(QSize popup, const QRect& window, const QRect& screen);
// The same for the window of `anchor` and the screen at `near` (else the anchor's screen).
QRect popupRoom(QSize popup, const QWidget* anchor, QPoint near);

// The part of `anchor`'s window on its screen's free area, in global coordinates: what a popup
// may cover without standing over the title bar or off the screen.
QRect shownWindowRect(const QWidget* anchor);

// `wanted` (the popup's top-left corner) moved as little as needed to keep the popup in `room`.
QPoint keepInside(QPoint wanted, QSize popup, const QRect& room);

} // namespace wyvra::ui
