#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>

class QScrollArea;

namespace wyvra {

// The one sizing rule of sheets: a flexible frame with a minimum and an ideal size and no maximum.
struct SheetFrame {
    QSize minimum;
    QSize ideal;
};

// Small: at least 420 × 320, ideally 480 × 380. Large: at least 720 × 560, ideally 900 × 720.
SheetFrame sheetFrame(bool large);

// What a window leaves free on its screen: the window manager's frame and title bar, and a little
// of the screen around them.
inline constexpr QSize screenMargin{48, 80};

// `frame` on a screen with `available` room: the ideal size and the minimum each no larger than the
// room less the margin, so the whole window and its title bar are on the screen.
SheetFrame frameOnScreen(SheetFrame frame, const QRect& available);

// The available geometry of the screen `widget`'s window is on (the primary screen's without one).
QRect availableGeometryFor(const QWidget* widget);

// Gives a top-level window `frame` cut to `available` and moves it, centred over `over` where one is
// given, so that its whole frame lies inside `available`.
void fitWindowToScreen(QWidget& window, SheetFrame frame, const QRect& available, const QWidget* over = nullptr);

// A sheet: a window-modal dialog over the parent's window holding one content view, sized by the
// sheet frame, deleted when it closes. Escape closes it, as dragging a sheet down would.
class Sheet final : public QDialog {
    Q_OBJECT
public:
    // Shows `content` (the sheet takes it) as a sheet over `parent` and returns at once.
    static Sheet* present(QWidget* parent, QWidget* content, bool large, const QString& title = {});

    // Closes the sheet that holds `view`; nothing when it is not in one (the content's dismiss).
    static void dismiss(QWidget* view);

    // Only as tall as its content needs at its width: a sheet of a line or two and its buttons, not
    // a window of empty space.
    void fitContentHeight();

    // Sizes the sheet for a screen with `available` room (done for the parent's screen when it is
    // made); content that cannot shrink that far scrolls.
    void fitToScreen(const QRect& available);

private:
    Sheet(QWidget* parent, QWidget* content, bool large);

    SheetFrame m_frame;
    QWidget* m_content = nullptr;
    QScrollArea* m_scroll = nullptr;
    QSize m_room;
};

} // namespace wyvra
