/*
 * Works out the global rectangle a popup may occupy and shifts a wanted corner into it. The widget
 * overload of popupRoom() turns an anchor into a window and a screen rectangle and passes both to
 * the other overload; the resulting room goes to keepInside(). Nothing is kept between calls.
 */
#include "Wyvra/ui/PopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace wyvra::ui {

namespace {

QRect windowRect(const QWidget* anchor)
{
    const QWidget* window = anchor->window();
    return {window->mapToGlobal(QPoint(0, 0)), window->size()};
}

} // namespace

QRect popupRoom(QSize popup, const QRect& window, const QRect& screen)
{
    // Only the part of the window that is on the screen counts.
    const QRect shown = screen.isValid() ? window.intersected(screen) : window;
    QRect room = screen.isValid() ? screen : shown;
    // Width and height are decided apart: a popup of 300 × 500 over a window of 400 × 400 gets the
    // window's columns but the screen's rows.
    if (shown.width() >= popup.width()) {
        room.setLeft(shown.left());
        room.setRight(shown.right());
    }
    if (shown.height() >= popup.height()) {
        room.setTop(shown.top());
        room.setBottom(shown.bottom());
    }
    return room;
}

QRect popupRoom(QSize popup, const QWidget* anchor, QPoint near)
{
    const QScreen* screen = QGuiApplication::screenAt(near);
    if (!screen && anchor)
        screen = anchor->screen();
    const QRect free = screen ? screen->availableGeometry() : QRect();
    if (!anchor)
        return free;
    return popupRoom(popup, windowRect(anchor), free);
}

QRect shownWindowRect(const QWidget* anchor)
{
    const QRect window = windowRect(anchor);
    const QScreen* screen = anchor->screen();
    return screen ? window.intersected(screen->availableGeometry()) : window;
}

QPoint keepInside(QPoint wanted, QSize popup, const QRect& room)
{
    if (!room.isValid())
        return wanted;
    // QRect::right() is left + width - 1, hence the + 1. The max keeps clamp's upper bound from
    // dropping below its lower one, so a popup wider than the room starts at the room's left edge.
    return {std::clamp(wanted.x(), room.left(), std::max(room.left(), room.right() + 1 - popup.width())),
            std::clamp(wanted.y(), room.top(), std::max(room.top(), room.bottom() + 1 - popup.height()))};
}

} // namespace wyvra::ui
