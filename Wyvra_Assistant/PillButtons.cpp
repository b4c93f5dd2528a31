/*
 * Draws the pill buttons, shows short messages as toasts, and holds the screen geometry and drag
 * handling that floating windows need. A button derives its colours from style and hover, and
 * painting just reads them. Toasts replace one another through one shared pointer. The screen
 * functions work on a ScreenLayout snapshot, taken from the real screens or from a replaceable
 * source. A drag goes from the handle's press to a WindowDragSession, which turns pointer
 * positions into window origins clamped to the visible area.
 */
#include "Wyvra_Assistant/PillButtons.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

namespace {

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// The accent moved 18 % of the way to black.
QColor darkened(const QColor& colour)
{
    return QColor::fromRgbF(colour.redF() * 0.82f, colour.greenF() * 0.82f, colour.blueF() * 0.82f, colour.alphaF());
}

// An empty function here means that ScreenLayout::current() asks Qt for the real screens.
std::function<ScreenLayout()>& layoutSource()
{
    static std::function<ScreenLayout()> source;
    return source;
}

// The pointer turns null by itself when the toast is deleted, so callers can test it without
// tracking its lifetime.
QPointer<ToastPanel>& current()
{
    static QPointer<ToastPanel> toast;
    return toast;
}

} // namespace

// Pill button -------------------------------------------------------------------------------------

PillButton::PillButton(const QString& title, PillStyle style, std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent), m_style(style)
{
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Sizes in pixels as the desktop's points: the panels look as large as on the reference screen.
    QFont font = this->font();
    if (style == PillStyle::chip) {
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
    } else {
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
    }
    setFont(font);
    // With an empty action nothing is connected, so a click can't call an empty std::function.
    if (action)
        connect(this, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    restyle();
}

// Works out the colours and border for the current style and hover state and stores them for
// paintEvent. It has to run again whenever either input changes, as setHovered does.
void PillButton::restyle()
{
    const QColor accent = wyvraAccent();
    switch (m_style) {
    case PillStyle::filled:
        m_background = m_hovered ? darkened(accent) : accent;
        m_borderWidth = 0;
        m_border = Qt::transparent;
        m_title = Qt::white;
        break;
    case PillStyle::outline:
        m_background = m_hovered ? withAlpha(accent, 0.14) : QColor(Qt::transparent);
        m_borderWidth = 1;
        m_border = withAlpha(accent, 0.55);
        m_title = accent;
        break;
    case PillStyle::chip:
        m_background = withAlpha(accent, m_hovered ? 0.22 : 0.10);
        m_borderWidth = 1;
        m_border = withAlpha(accent, 0.35);
        m_title = accent;
        break;
    }
    updateGeometry();
    update();
}

// Adds the padding to the title's measured size: a 40 by 14 title gives 58 by 22 as a chip and 68
// by 25 in the other styles.
QSize PillButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QSize title(metrics.horizontalAdvance(text()), metrics.height());
    return m_style == PillStyle::chip ? title + QSize(18, 8) : title + QSize(28, 11);
}

// Paints the whole button without calling the base class, so the look comes from the fields
// restyle() filled in.
void PillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    QRectF shape = rect();
    if (m_borderWidth > 0) {
        shape.adjust(m_borderWidth / 2, m_borderWidth / 2, -m_borderWidth / 2, -m_borderWidth / 2);
        painter.setPen(QPen(m_border, m_borderWidth));
    } else {
        painter.setPen(Qt::NoPen);
    }
    // Fully round ends whatever the height.
    const qreal radius = shape.height() / 2;
    painter.setBrush(m_background);
    painter.drawRoundedRect(shape, radius, radius);
    painter.setPen(m_title);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// Returns early when nothing changed, which avoids a needless layout and repaint from restyle().
void PillButton::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    restyle();
}

void PillButton::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QPushButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent* event)
{
    setHovered(false);
    QPushButton::leaveEvent(event);
}

void PillButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        update();
    QPushButton::changeEvent(event);
}

BubbleButton::BubbleButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

// Toast -------------------------------------------------------------------------------------------

ToastPanel::ToastPanel(const QString& text) : FloatingPanel(Input::clickThrough), m_text(text)
{
    setWindowTitle(u"Wyvra toast"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame;
    frame->setObjectName(u"toast"_s);
    frame->setStyleSheet(u"#toast { background: palette(window); border: 1px solid rgba(128, 128, 128, 60); border-radius: 15px; }"_s);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(16, 8, 16, 8);
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    inner->addWidget(label);
    layout->addWidget(frame);
    // The size must be settled before the placement below, which uses width() and height().
    adjustSize();
    // Centred near the bottom of the screen that holds the pointer.
    const ScreenLayout screens = ScreenLayout::current();
    // Without a rectangle, bestScreen goes by the pointer, then the primary screen, then the first
    // one. On an area 1440 wide starting at 0, a toast 300 wide lands at x = 570.
    const QRect area = bestScreen(screens, std::nullopt).value_or(ScreenInfo{}).visible;
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() - bottomGap - height());
}

// Hides the previous toast at once and deletes it from the event loop, so at most one stays on
// display. Each toast gets its own timer, which holds it weakly because a successor may have
// removed it by then.
void ToastPanel::show(const QString& text)
{
    if (current()) {
        current()->hide();
        current()->deleteLater();
    }
    auto* toast = new ToastPanel(text);
    current() = toast;
    toast->showInFront();
    QTimer::singleShot(lifetimeMs, qApp, [weak = QPointer<ToastPanel>(toast)] { dismissToast(weak); });
}

ToastPanel* ToastPanel::currentToast()
{
    return current();
}

// Also runs for a toast already replaced: the pointer is then null or differs from current(), so
// the successor stays up.
void ToastPanel::dismissToast(QPointer<ToastPanel> toast)
{
    if (toast) {
        toast->hide();
        toast->deleteLater();
    }
    // A successor keeps its place; this one (or nothing) is forgotten.
    if (current() == toast)
        current() = nullptr;
}

// Screens -----------------------------------------------------------------------------------------

ScreenLayout ScreenLayout::current()
{
    if (layoutSource())
        return layoutSource()();
    ScreenLayout layout;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        layout.screens << ScreenInfo{screen->geometry(), screen->availableGeometry()};
        // The index of the entry just appended, which is why it is taken after the append.
        if (screen == QGuiApplication::primaryScreen())
            layout.primary = int(layout.screens.size()) - 1;
    }
    layout.mouse = QCursor::pos();
    return layout;
}

void ScreenLayout::setSource(std::function<ScreenLayout()> source)
{
    layoutSource() = std::move(source);
}

// The right and bottom edges are excluded, so adjacent screens never both claim a point. For a
// screen 1920 wide at x = 0, 1919 is inside and 1920 is not. An empty rectangle contains nothing.
bool screenContains(QRect rect, QPoint point)
{
    return point.x() >= rect.x() && point.x() < rect.x() + rect.width() && point.y() >= rect.y()
           && point.y() < rect.y() + rect.height();
}

QPoint rectCentre(QRect rect)
{
    return {rect.x() + rect.width() / 2, rect.y() + rect.height() / 2};
}

// Tries the screen holding the rectangle's centre, then the one overlapping it most, then the one
// under the pointer, the primary and the first. The result is empty only when the layout has no
// screens.
std::optional<ScreenInfo> bestScreen(const ScreenLayout& layout, std::optional<QRect> rect)
{
    if (rect) {
        const QPoint centre = rectCentre(*rect);
        for (const ScreenInfo& screen : layout.screens)
            if (screenContains(screen.frame, centre))
                return screen;
        qint64 largest = 0;
        std::optional<ScreenInfo> best;
        for (const ScreenInfo& screen : layout.screens) {
            const QRect overlap = screen.frame.intersected(*rect);
            // Widened to 64 bits before multiplying, so that large overlaps can't overflow an int.
            const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
            // Strictly greater, so a screen without overlap is not chosen and a tie goes to the
            // earlier screen.
            if (area > largest) {
                largest = area;
                best = screen;
            }
        }
        if (best)
            return best;
    }
    for (const ScreenInfo& screen : layout.screens)
        if (screenContains(screen.frame, layout.mouse))
            return screen;
    if (layout.primary >= 0 && layout.primary < layout.screens.size())
        return layout.screens[layout.primary];
    if (!layout.screens.isEmpty())
        return layout.screens.front();
    return std::nullopt;
}

// Unlike bestScreen, this ignores overlap and the pointer: a centre outside every screen falls
// straight back to the primary. The fixed rectangle at the end gives callers an area to clamp to
// even without a valid primary.
QRect screenVisibleFrame(const ScreenLayout& layout, QRect rect)
{
    const QPoint centre = rectCentre(rect);
    for (const ScreenInfo& screen : layout.screens)
        if (screenContains(screen.frame, centre))
            return screen.visible;
    if (layout.primary >= 0 && layout.primary < layout.screens.size())
        return layout.screens[layout.primary].visible;
    return QRect(0, 0, 1440, 900);
}

// Keeps the window 6 pixels inside the area. For a 300 by 100 window in a 1440 by 900 area at the
// origin, x stays within 6 to 1134 and y within 6 to 794. A window too large for the area is
// pinned to its left or top inset, because the upper limit is never below the lower one.
QPoint clampOrigin(QPoint origin, QSize size, QRect visible)
{
    constexpr int inset = 6;
    const int left = visible.x() + inset;
    const int top = visible.y() + inset;
    const int right = std::max(left, visible.x() + visible.width() - size.width() - inset);
    const int bottom = std::max(top, visible.y() + visible.height() - size.height() - inset);
    return {std::min(std::max(origin.x(), left), right), std::min(std::max(origin.y(), top), bottom)};
}

// Dragging ----------------------------------------------------------------------------------------

WindowDragSession::WindowDragSession(QWidget* window, QPoint startMouse, QPoint startOrigin)
    : m_window(window), m_startMouse(startMouse), m_startOrigin(startOrigin)
{
}

// Measures from the start of the drag rather than the last step, so clamping at an edge adds no
// drift. With the press at (100, 100) and the window at (80, 90), a pointer at (150, 120) gives
// (130, 110) before clamping. The empty rectangle selects the screen under the pointer, so the
// window can cross to another screen with it.
QPoint WindowDragSession::originFor(QPoint mouse, const ScreenLayout& layout) const
{
    const QPoint moved = m_startOrigin + (mouse - m_startMouse);
    const QRect area = screenVisibleFrame(layout, QRect(mouse, QSize(0, 0)));
    return clampOrigin(moved, m_window ? m_window->size() : QSize(), area);
}

// Returns true when the drag is over, which a release or a null event means; neither moves the
// window. Other events, and moves without the left button, leave the session running.
bool WindowDragSession::dragStep(const QMouseEvent* event)
{
    if (!event || event->type() == QEvent::MouseButtonRelease)
        return true;
    if (event->type() != QEvent::MouseMove || !(event->buttons() & Qt::LeftButton))
        return false;
    if (!m_window)
        return false;
    m_window->move(originFor(event->globalPosition().toPoint(), ScreenLayout::current()));
    return false;
}

DragHandleView::DragHandleView(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::OpenHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void DragHandleView::setPassthrough(QWidget* widget)
{
    m_passthrough = widget;
    letPressesThrough();
}

// Makes the children ignore the mouse so that presses on them reach this handle. The passthrough
// widget, its descendants and its ancestors keep their events; the ancestors must, since a
// transparent widget shuts out its children too.
void DragHandleView::letPressesThrough()
{
    for (QWidget* child : findChildren<QWidget*>()) {
        const bool keeps = m_passthrough
                           && (child == m_passthrough || m_passthrough->isAncestorOf(child) || child->isAncestorOf(m_passthrough));
        child->setAttribute(Qt::WA_TransparentForMouseEvents, !keeps);
    }
}

bool DragHandleView::event(QEvent* event)
{
    // Applied again here because children may be added after setPassthrough() ran.
    if (event->type() == QEvent::ChildPolished || event->type() == QEvent::Show)
        letPressesThrough();
    return QWidget::event(event);
}

void DragHandleView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWidget* panel = window();
    // Global coordinates are needed because the handle moves along with its window, which would
    // shift local ones.
    m_session.emplace(panel, event->globalPosition().toPoint(), panel->pos());
    event->accept();
}

void DragHandleView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_session)
        return;
    const QPoint before = window()->pos();
    if (m_session->dragStep(event))
        m_session.reset();
    // Reports real movement only: a pointer pushing against the clamped edge leaves the position
    // unchanged and sends nothing.
    if (window()->pos() != before && onDragMove)
        onDragMove();
}

void DragHandleView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_session)
        m_session->dragStep(event);
    m_session.reset();
}

} // namespace wyvra::assistant
