#pragma once

#include "Wyvra_Assistant/FloatingPanels.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QMouseEvent;

// The small shared pieces of the helper's panels: the pill button, the plain button, the toast, the
// choice of a screen and the rule that keeps a panel inside it, and dragging a panel by a handle.
// Geometry is in screen pixels, origin at the top left. Main thread only.
namespace wyvra::assistant {

// A rounded button of the bubble, the selection bar and the fill chips. It never takes the focus,
// so the program being typed in keeps it, and it acts on the first click.
class PillButton : public QPushButton {
public:
    enum class PillStyle { filled, outline, chip };

    static constexpr qreal disabledOpacity = 0.45;

    // The action runs on each click.
    PillButton(const QString& title, PillStyle style, std::function<void()> action = {}, QWidget* parent = nullptr);

    PillStyle style() const { return m_style; }
    bool hovered() const { return m_hovered; }
    // Recomputes the colours from the style and the hover; call it after changing the font.
    void restyle();

    // What restyle() chose, for the painting (and for tests).
    QColor background() const { return m_background; }
    QColor border() const { return m_border; }
    qreal borderWidth() const { return m_borderWidth; }
    QColor titleColour() const { return m_title; }
    qreal opacity() const { return isEnabled() ? 1.0 : disabledOpacity; }

    // The title's own size, plus 28 × 11 (18 × 8 for a chip).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    const PillStyle m_style;
    bool m_hovered = false;
    QColor m_background;
    QColor m_border;
    qreal m_borderWidth = 0;
    QColor m_title;
};

// A plain button of the panels that never takes the focus.
class BubbleButton : public QPushButton {
public:
    explicit BubbleButton(const QString& title, QWidget* parent = nullptr);
};

// The short message at the bottom of the screen after an action: one at a time, gone after 2.6 s,
// clicks pass through it.
class ToastPanel final : public FloatingPanel {
public:
    static constexpr int lifetimeMs = 2600;
    static constexpr int bottomGap = 40;

    // Shows the message, replacing the toast on screen.
    static void show(const QString& text);
    using FloatingPanel::show;
    static ToastPanel* currentToast();
    // Closes that toast, and forgets it when it is still the current one.
    static void dismissToast(QPointer<ToastPanel> toast);

    explicit ToastPanel(const QString& text);
    QString text() const { return m_text; }

private:
    QString m_text;
};

// One screen: its whole area and the part panels may use (without panels and docks).
struct ScreenInfo {
    QRect frame;
    QRect visible;
    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The screens in the system's order, which of them is the primary, and the mouse pointer.
struct ScreenLayout {
    QList<ScreenInfo> screens;
    int primary = -1;
    QPoint mouse;

    // The desktop's layout now (or the one a test put in its place).
    static ScreenLayout current();
    // Tests: the layout current() answers; unset gives the desktop's again.
    static void setSource(std::function<ScreenLayout()> source);
};

// Whether `point` lies in `rect`, edges counted as a half-open interval (as screens tile).
bool screenContains(QRect rect, QPoint point);
// The centre of a rectangle, rounded down.
QPoint rectCentre(QRect rect);

// The screen for a rectangle: the first whose frame holds its centre, else the one it overlaps most;
// else (no rectangle, or one on no screen) the screen under the mouse, the primary, the first.
std::optional<ScreenInfo> bestScreen(const ScreenLayout& layout, std::optional<QRect> rect);
// The visible area of the screen that holds the rectangle's centre, else the primary's, else a
// 1440 × 900 area at the origin.
QRect screenVisibleFrame(const ScreenLayout& layout, QRect rect);
// Keeps a rectangle of `size` 6 inside `visible`; one that does not fit goes to the left and top.
QPoint clampOrigin(QPoint origin, QSize size, QRect visible);

// One drag of a window by the mouse: where the press was and where the window stood.
class WindowDragSession final {
public:
    WindowDragSession(QWidget* window, QPoint startMouse, QPoint startOrigin);

    QWidget* window() const { return m_window; }
    QPoint startMouse() const { return m_startMouse; }
    QPoint startOrigin() const { return m_startOrigin; }

    // The window's origin for the mouse at `mouse`: moved with it, kept 6 inside the visible area
    // of the screen under the mouse.
    QPoint originFor(QPoint mouse, const ScreenLayout& layout) const;
    // One event of the drag; true when the drag is over (a release, or no event).
    bool dragStep(const QMouseEvent* event);

private:
    QPointer<QWidget> m_window;
    const QPoint m_startMouse;
    const QPoint m_startOrigin;
};

// The bar by which the user drags a panel. Its labels and images never take the press; only the
// passthrough widget (a close button) keeps its clicks.
class DragHandleView final : public QWidget {
public:
    explicit DragHandleView(QWidget* parent = nullptr);
    void setPassthrough(QWidget* widget);
    QWidget* passthrough() const { return m_passthrough; }
    bool isDragging() const { return m_session.has_value(); }
    // After each step of a drag moved the panel.
    std::function<void()> onDragMove;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void letPressesThrough();

    QPointer<QWidget> m_passthrough;
    std::optional<WindowDragSession> m_session;
};

} // namespace wyvra::assistant
