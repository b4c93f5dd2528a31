/*
 * Draws and places a floating pill that can be clicked, dragged and given files, with an optional
 * attachment slot at its right end. Mouse and drop events arrive at ClickPillView or
 * AttachSlotView, whose closures, set in the LauncherPanel constructor, pass them on to the
 * panel's own callbacks. Positions are worked out from a screen layout first and applied to the
 * window afterwards. setAttachSlot() ties the parts together: it renders the slot, switches file
 * drops on or off and refits the window to the pill's new size.
 */
#include "Wyvra_Assistant/LauncherPanel.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

namespace {

QPixmap helperIcon(int side)
{
    // The pixmap is made in device pixels: a side of 20 at a ratio of 2 gives 40 × 40. If the
    // drawing can't be loaded, it stays transparent.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(u":/assistant/wyvra.svg"_s);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    // Set only after painting, so that the renderer fills the raw pixels; from here on the pixmap
    // counts as side × side again.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// A small spinner: an arc that turns while it runs.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(14, 14);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(60);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 60 ms each make a full turn in 720 ms.
            m_angle = (m_angle + 30) % 360;
            update();
        });
        hide();
    }
    void setRunning(bool running)
    {
        if (running) {
            m_timer.start();
            show();
        } else {
            m_timer.stop();
            hide();   // not shown when stopped
        }
    }
    bool isRunning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, counterclockwise, so the minus sign turns the
        // spinner clockwise. The 270 degree sweep leaves a quarter open, and the inset keeps the
        // round pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// Drawn on a 22 × 22 grid in white.
void drawPaperclip(QPainter& painter)
{
    // One stroke from the outside in: each half-circle starts at or just beside the end of the
    // line before it, and arcTo() joins any gap. The first one, for example, runs from (14.5, 15)
    // round the bottom to (7.5, 15).
    QPainterPath clip;
    clip.moveTo(14.5, 7.5);
    clip.lineTo(14.5, 15);
    clip.arcTo(QRectF(7.5, 11.5, 7, 7), 0, -180);
    clip.lineTo(7.5, 5.5);
    clip.arcTo(QRectF(7.5, 2.5, 5, 5), 180, -180);
    clip.lineTo(12.5, 14.5);
    clip.arcTo(QRectF(9.5, 13, 3, 3), 0, -180);
    clip.lineTo(9.5, 7.5);
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

// Uses the same grid as the paperclip: a white sheet with its top-right corner cut off, and three
// translucent dark lines for text.
void drawDocument(QPainter& painter)
{
    QPainterPath sheet;
    sheet.moveTo(5, 3);
    sheet.lineTo(13, 3);
    sheet.lineTo(17, 7);
    sheet.lineTo(17, 19);
    sheet.lineTo(5, 19);
    sheet.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(sheet);
    painter.setPen(QPen(QColor(0, 0, 0, 110), 1.2));
    for (qreal y : {10.0, 13.0, 16.0})
        painter.drawLine(QPointF(8, y), QPointF(14, y));
}

} // namespace

// The panel ---------------------------------------------------------------------------------------

LauncherPanel::LauncherPanel(std::optional<QPoint> savedTopLeft, std::optional<ScreenInfo> screen)
    : FloatingPanel(Input::clicks)
{
    // Not the popover's title: tests and window lists tell the two apart by it.
    setWindowTitle(u"Wyvra launcher"_s);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pillView = new ClickPillView;
    outer->addWidget(m_pillView);

    auto* row = new QHBoxLayout(m_pillView);
    row->setSpacing(7);
    row->setContentsMargins(11, 7, 13, 7);
    auto* icon = new QLabel;
    icon->setFixedSize(20, 20);
    icon->setPixmap(helperIcon(20));
    // Presses on the icon and the title must reach the pill, or it could not be clicked or dragged
    // there.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* title = new QLabel(u"Wyvra suggests"_s);
    QFont font = title->font();
    font.setPixelSize(13);   // 12.5 on the reference screen
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setStyleSheet(u"color: white;"_s);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_attachSlot = new AttachSlotView;
    // A hidden widget takes no room in the layout, so the pill starts without a gap for the slot.
    m_attachSlot->hide();
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addWidget(m_attachSlot, 0, Qt::AlignVCenter);

    // Each closure asks for the panel anew: nothing happens once it is gone.
    QPointer<LauncherPanel> self(this);
    // The panel's callback is looked up when the event comes, so it may be set or replaced after
    // construction.
    m_pillView->onClick = [self] {
        if (self && self->onClick)
            self->onClick();
    };
    m_pillView->onDragMove = [self] {
        if (self && self->onLiveMove)
            self->onLiveMove();
    };
    m_pillView->onDragEnd = [self] {
        if (self && self->onUserMove)
            self->onUserMove(self->topLeft());
    };
    m_pillView->onDropFile = [self](QUrl file) {
        if (self && self->onDropFile)
            self->onDropFile(std::move(file));
    };
    m_attachSlot->onTap = [self] {
        if (self && self->onAttachTap)
            self->onAttachTap();
    };

    // Measured while the slot is hidden; setAttachSlot() refits the window once the slot is shown.
    const QSize size = m_pillView->sizeHint();
    setGeometry(QRect(QPoint(0, 0), size));
    placeInitially(savedTopLeft, screen, size);
}

QPoint LauncherPanel::initialOrigin(std::optional<QPoint> savedTopLeft, std::optional<ScreenInfo> screen, QSize size,
                                    const ScreenLayout& layout)
{
    if (!screen)
        screen = bestScreen(layout, std::nullopt);
    const QRect frame = screen ? screen->frame : QRect(0, 0, 1440, 900);
    const QRect visible = screen ? screen->visible : QRect(0, 0, 1440, 900);
    QPoint origin;
    // The frame is grown by a pixel on each side, so a corner right on its edge is kept. One saved
    // well outside this screen gives way to the default bottom-right place.
    if (savedTopLeft && screenContains(frame.adjusted(-1, -1, 1, 1), *savedTopLeft))
        origin = *savedTopLeft;
    else
        origin = QPoint(visible.x() + visible.width() - size.width() - defaultCornerInset,
                        visible.y() + visible.height() - defaultCornerInset - size.height());
    // The right and top limits win over the left and bottom ones.
    const int x = std::min(std::max(origin.x(), visible.x() + 6), visible.x() + visible.width() - size.width() - 6);
    const int y = std::max(std::min(origin.y(), visible.y() + visible.height() - size.height() - 6), visible.y() + 6);
    // On a visible area of 1440 × 900 at the origin, a 200 × 34 pill is held to x from 6 to 1234
    // and y from 6 to 860, so a saved corner at (1400, 10) becomes (1234, 10).
    return {x, y};
}

void LauncherPanel::placeInitially(std::optional<QPoint> savedTopLeft, std::optional<ScreenInfo> screen, QSize size)
{
    move(initialOrigin(savedTopLeft, screen, size, ScreenLayout::current()));
}

QPoint LauncherPanel::followOrigin(QRect rect, QSize size, const ScreenLayout& layout)
{
    const QRect visible = screenVisibleFrame(layout, rect);
    // Edges are summed because QRect::bottom() is one less than y + height.
    int y = rect.y() + rect.height() + pillGap;
    // Flips above the rect when the pill would come closer than 6 pixels to the bottom: with a
    // lower edge at 900 and a pill 34 high, once y passes 860. The clamp below then deals with a
    // rect that leaves no room above either.
    if (y + size.height() > visible.y() + visible.height() - 6)
        y = rect.y() - pillGap - size.height();
    return clampOrigin(QPoint(rect.x(), y), size, visible);
}

void LauncherPanel::follow(QRect rect)
{
    move(followOrigin(rect, size(), ScreenLayout::current()));
}

void LauncherPanel::setAttachSlot(const std::optional<AttachSlot>& slot)
{
    // Comes first, because showing or hiding the slot changes the size hint read below.
    m_attachSlot->render(slot);
    m_pillView->setAcceptsDrops(slot.has_value());
    // Drops the layout's cached sizes, so that sizeHint() counts the slot as it is now.
    m_pillView->layout()->invalidate();
    // The top-left corner stays where it is, unless the wider pill would leave the screen's
    // visible area (the slot appears after the pill was placed in the corner). Qt's layout may
    // have resized the window already when the slot was shown.
    const QRect frame(pos(), m_pillView->sizeHint());
    const QRect visible = screenVisibleFrame(ScreenLayout::current(), frame);
    const QPoint origin = visible.contains(frame) ? frame.topLeft() : clampOrigin(frame.topLeft(), frame.size(), visible);
    if (QRect(origin, frame.size()) != geometry())
        setGeometry(QRect(origin, frame.size()));
}

// The slot ----------------------------------------------------------------------------------------

AttachSlotView::AttachSlotView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // Has no parent yet; placeBadge() makes it a sibling of the slot once the slot has a parent,
    // which then owns it.
    m_badge = new QWidget;
    m_badge->setFixedSize(8, 8);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setStyleSheet(u"background: #ff3b30; border: 1px solid white; border-radius: 4px;"_s);
    m_badge->hide();
    auto* spinner = new Spinner(this);
    spinner->move((side - spinner->width()) / 2, (side - spinner->height()) / 2);
    // Must stay a Spinner: spinning() and render() cast it back without a check.
    m_spinner = spinner;
}

bool AttachSlotView::badgeShown() const
{
    // isHidden() tells the badge's own state even while the panel itself isn't on screen, where
    // isVisible() would be false.
    return !m_badge->isHidden();
}

bool AttachSlotView::spinning() const
{
    return static_cast<Spinner*>(m_spinner)->isRunning();
}

void AttachSlotView::render(const std::optional<LauncherPanel::AttachSlot>& slot)
{
    auto* spinner = static_cast<Spinner*>(m_spinner);
    if (!slot) {
        hide();
        m_badge->hide();
        spinner->setRunning(false);
        return;
    }
    using State = LauncherPanel::AttachSlot::State;
    // With nothing attached the slot's state is ignored, and what an earlier attachment left
    // behind is reset.
    if (!slot->attached) {
        m_picture = Picture::paperclip;
        m_thumb = QImage();
        m_opacity = 1.0;
        m_badge->hide();
        spinner->setRunning(false);
        setToolTip(u"Attach a photo or file to ask Wyvra about"_s);
        setAccessibleName(u"Attach a photo or file"_s);
    } else {
        const QString noun = slot->isDocument ? u"Attached file"_s : u"Attached photo"_s;
        // A photo without a thumbnail gets the document picture too, though its texts still call
        // it a photo.
        const bool thumbnail = !slot->thumb.isNull() && !slot->isDocument;
        m_picture = thumbnail ? Picture::thumbnail : Picture::document;
        m_thumb = thumbnail ? slot->thumb : QImage();
        // An upload dims the picture to 0.55 under a running spinner, which paints itself and so
        // stays at full strength. A failure brings full opacity back and adds the badge.
        m_opacity = slot->state == State::uploading ? 0.55 : 1.0;
        m_badge->setVisible(slot->state == State::failed);
        spinner->setRunning(slot->state == State::uploading);
        setToolTip(slot->state == State::failed ? u"The upload failed — click for options"_s : noun + u" — click for options"_s);
        setAccessibleName(slot->state == State::uploading ? noun + u", uploading"_s
                          : slot->state == State::failed  ? noun + u", upload failed"_s
                                                          : noun);
    }
    show();
    placeBadge();
    update();
}

// The badge sits on the slot's top-right corner, partly outside it: a sibling above the slot.
void AttachSlotView::placeBadge()
{
    if (!parentWidget())
        return;
    if (m_badge->parentWidget() != parentWidget()) {
        // setParent() hides a widget, so whether the badge was shown is noted before and put back
        // after.
        const bool shown = !m_badge->isHidden();
        m_badge->setParent(parentWidget());
        m_badge->setVisible(shown);
    }
    // Sticks out by 2 pixels at the top and the right: for a slot 22 wide at x 100, the 8 pixel
    // badge starts at 116 and ends at 124.
    m_badge->move(x() + width() + 2 - m_badge->width(), y() - 2);
    m_badge->raise();
}

bool AttachSlotView::event(QEvent* event)
{
    switch (event->type()) {
    // A sibling doesn't travel with the slot, so the badge is placed again whenever the slot
    // moves, is resized or gets another parent.
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange: placeBadge(); break;
    // Hiding the slot alone would leave its sibling badge behind on the pill.
    case QEvent::Hide: m_badge->hide(); break;
    default: break;
    }
    return QWidget::event(event);
}

void AttachSlotView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    switch (m_picture) {
    case Picture::none: break;
    case Picture::paperclip: drawPaperclip(painter); break;
    case Picture::document: drawDocument(painter); break;
    case Picture::thumbnail: {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 5, 5);
        painter.setClipPath(clip);
        // Fits the whole picture in without cropping: a 200 × 100 thumbnail in a 22 × 22 slot
        // becomes 22 × 11 and is centred, 5.5 from the top.
        const QSizeF shown = m_thumb.deviceIndependentSize().scaled(QSizeF(rect().size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        painter.drawImage(target, m_thumb);
        break;
    }
    }
}

void AttachSlotView::mousePressEvent(QMouseEvent* event)
{
    // Acts on the press, not the release. Accepting it keeps it from the pill underneath, which
    // would otherwise start a click or drag of its own.
    if (event->button() == Qt::LeftButton && onTap) {
        event->accept();
        onTap();
        return;
    }
    QWidget::mousePressEvent(event);
}

// The pill's body ---------------------------------------------------------------------------------

ClickPillView::ClickPillView(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ClickPillView::setAcceptsDrops(bool accepts)
{
    if (m_acceptsDrops == accepts)
        return;
    m_acceptsDrops = accepts;
    setAcceptDrops(accepts);
}

std::optional<QUrl> ClickPillView::droppedFileURL(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    // One URL that isn't a local file rejects the whole drop; of several local files only the
    // first is taken.
    for (const QUrl& url : urls)
        if (!url.isLocalFile())
            return std::nullopt;
    return urls.isEmpty() ? std::nullopt : std::optional(urls.front());
}

void ClickPillView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the rim, one pixel wide, falls on whole pixels and isn't cut
    // off at the edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, 15, 15);
    // A dark popover material under a violet tint, with a faint white rim.
    painter.fillPath(path, QColor(36, 34, 44, 235));
    QColor tint = wyvraAccent();
    tint.setAlphaF(0.38f);
    painter.fillPath(path, tint);
    painter.setPen(QPen(QColor(255, 255, 255, 102), 1));
    painter.drawPath(path);
}

void ClickPillView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWidget* panel = window();
    m_pressMouse = event->globalPosition();
    // Keeps where the mouse and the panel were at the press; later moves work out the panel's
    // place from it.
    m_session.emplace(panel, m_pressMouse.toPoint(), panel->pos());
    m_moved = false;
    event->accept();
}

void ClickPillView::mouseMoveEvent(QMouseEvent* event)
{
    // With the left button up, a session that never got its release moves nothing.
    if (!m_session || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF mouse = event->globalPosition();
    // Each axis is measured on its own until one passes the threshold. After that the press stays
    // a drag, even if the mouse returns to where it began.
    if (!m_moved) {
        if (std::abs(mouse.x() - m_pressMouse.x()) <= LauncherPanel::dragThreshold
            && std::abs(mouse.y() - m_pressMouse.y()) <= LauncherPanel::dragThreshold)
            return;
        m_moved = true;
    }
    // The session may have lost its window by now; the layout is read anew on each move.
    if (QWidget* panel = m_session->window())
        panel->move(m_session->originFor(mouse.toPoint(), ScreenLayout::current()));
    if (onDragMove)
        onDragMove();
}

void ClickPillView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_session || event->button() != Qt::LeftButton)
        return;
    // The session ends before the callbacks run, so they find no drag in progress. A release then
    // leads to either onDragEnd or onClick, not both.
    m_session.reset();
    if (m_moved) {
        if (onDragEnd)
            onDragEnd();
    } else if (onClick) {
        onClick();
    }
}

void ClickPillView::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_acceptsDrops && droppedFileURL(event->mimeData())) {
        // Asks for a copy whatever the source proposes, since a source may delete its file after a
        // move.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void ClickPillView::dragMoveEvent(QDragMoveEvent* event)
{
    // Tested again, because setAcceptsDrops() may have changed the answer while the drag hovers.
    if (m_acceptsDrops && droppedFileURL(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void ClickPillView::dropEvent(QDropEvent* event)
{
    // The same test decides at the drop itself, so a slot removed in the meantime takes no file.
    const std::optional<QUrl> file = m_acceptsDrops ? droppedFileURL(event->mimeData()) : std::nullopt;
    if (!file) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (onDropFile)
        onDropFile(*file);
}

} // namespace wyvra::assistant
