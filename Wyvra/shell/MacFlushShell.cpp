/*
 * Places a sidebar column and a detail view edge to edge and lets the user hide or resize the
 * column. Geometry is set in layoutChildren(), which works from the shown column width, the reveal
 * fraction m_reveal (0 hidden, 1 fully out) and the optional drag guide position. Toggling
 * animates the fraction and lays out again at each step. A resize goes through begin, move and end
 * calls from the handle; the column keeps its width until the end call, and only the guide line
 * follows the pointer.
 */
#include "Wyvra/shell/MacFlushShell.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/shell/ShellIconButton.h"
#include "Wyvra/shell/SidebarUpdateControl.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/update/MacUpdateService.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The sidebar's material: a shade apart from the detail's plain background.
QColor sidebarFill()
{
    const auto& colors = ui::SystemColors::current();
    return ui::ColorScheme::shared().isDark() ? colors.secondaryGroupedBackground : colors.groupedBackground;
}

class SidebarColumn final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), sidebarFill());
    }
};

// A transparent strip along the column's trailing edge: hovering lights its edge line, dragging
// moves the drag guide.
class ResizeHandle final : public QWidget {
public:
    // Holds a reference to the shell, which must outlive it; being a child of the shell's column
    // ensures that. It keeps no drag state itself and passes pointer events on to the shell.
    explicit ResizeHandle(MacFlushShell& shell, QWidget* parent)
        : QWidget(parent)
        , m_shell(shell)
    {
        setObjectName(u"resizeHandle"_s);
        setCursor(Qt::SizeHorCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_shell.dragGuideX())
            return; // the guide is the only line while dragging
        QPainter painter(this);
        const bool hovered = m_shell.resizeHover();
        const int lineWidth = hovered ? 2 : 1;
        const QColor color = hovered ? withOpacity(BrandTheme::accent(), 0.9)
                                     : withOpacity(ui::SystemColors::current().separator, 0.6);
        painter.fillRect(QRect(width() - lineWidth, 0, lineWidth, height()), color);
    }
    void enterEvent(QEnterEvent*) override { m_shell.setResizeHover(true); }
    void leaveEvent(QEvent*) override { m_shell.setResizeHover(false); }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_shell.beginResizeDrag(event->globalPosition());
    }
    // Moves can arrive for a button other than the left one; moveResizeDrag() ignores them because
    // no drag was begun.
    void mouseMoveEvent(QMouseEvent* event) override { m_shell.moveResizeDrag(event->globalPosition()); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_shell.endResizeDrag();
    }

private:
    MacFlushShell& m_shell;
};

// The line showing where the column's edge will land. It takes no part in the mouse handling:
// while the button is down Qt keeps sending the moves to the handle where the press began.
class DragGuide final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), BrandTheme::accent());
    }
};

} // namespace

// The minimum is 15% of the shell but at least 200, the maximum 40% but never below the minimum. A
// shell 1000 wide gives 200 to 400 and one 1600 wide gives 240 to 640. At 400 wide both limits are
// 200, so the column cannot be resized.
MacFlushShell::WidthLimits MacFlushShell::widthLimits(double shellWidth)
{
    const double minimum = std::max(0.15 * shellWidth, 200.0);
    return {minimum, std::max(minimum, 0.4 * shellWidth)};
}

// A chosen width of 0 means the user has not picked one, and 15% is used. The limits apply either
// way: in a shell 1000 wide, 0 leads to 150 and is raised to 200, while a chosen 500 is cut to
// 400. At 1600 the same 500 fits.
double MacFlushShell::shownWidth(double shellWidth, double chosenWidth)
{
    const WidthLimits limits = widthLimits(shellWidth);
    const double wanted = chosenWidth != 0 ? chosenWidth : 0.15 * shellWidth;
    return std::min(std::max(wanted, limits.minimum), limits.maximum);
}

MacFlushShell::MacFlushShell(QWidget* sidebar, QWidget* detail, QWidget* parent)
    : QWidget(parent)
    , m_detail(detail)
    , m_updater(MacUpdateService::shared())
{
    setObjectName(u"MacFlushShell"_s);
    m_detail->setParent(this);

    m_column = new SidebarColumn(this);
    m_column->setObjectName(u"sidebarColumn"_s);
    auto* columnLayout = new QVBoxLayout(m_column);
    columnLayout->setContentsMargins(0, headerHeight, 0, 0); // the header row's controls lie over it
    columnLayout->setSpacing(0);
    columnLayout->addWidget(sidebar);

    // A child of the column but not in its layout, so it slides along with the column and lies
    // over the sidebar's edge.
    m_handle = new ResizeHandle(*this, m_column);
    m_guide = new DragGuide(this);
    m_guide->setObjectName(u"dragGuide"_s);
    m_guide->hide();

    m_toggle = new ShellIconButton(u"sidebar.left"_s, 16, this);
    m_toggle->setObjectName(u"sidebarToggle"_s);
    connect(m_toggle, &QAbstractButton::clicked, this, &MacFlushShell::toggleSidebar);
    m_updateControl = new SidebarUpdateControl(m_updater, this);
    // The control's size hint may differ with its look, and its position is worked out from its
    // trailing edge, so a new look needs a new layout.
    connect(m_updateControl, &SidebarUpdateControl::lookChanged, this, &MacFlushShell::layoutChildren);

    ui::followAppearance(this, [this] {
        m_column->update();
        m_handle->update();
        m_guide->update();
    });
    updateToggleTooltip();
    // Must come after the child widgets are created, since it uses them without null checks.
    layoutChildren();
}

bool MacFlushShell::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void MacFlushShell::toggleSidebar()
{
    m_hidden = !m_hidden;
    updateToggleTooltip();
    if (m_animation)
        m_animation->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(toggleAnimationMilliseconds);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    animation->setEasingCurve(easeInOut);
    // Starts from the present fraction, not from 0 or 1, so a toggle in the middle of an animation
    // turns back from where the column is.
    animation->setStartValue(m_reveal);
    animation->setEndValue(m_hidden ? 0.0 : 1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_reveal = value.toDouble();
        layoutChildren();
    });
    m_animation = animation;
    // A shell that is not visible has nothing to animate: the fraction jumps to its end value and
    // the unstarted animation is discarded.
    if (isVisible()) {
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        m_reveal = m_hidden ? 0 : 1;
        animation->deleteLater();
        layoutChildren();
    }
}

void MacFlushShell::updateToggleTooltip()
{
    m_toggle->setToolTip(m_hidden ? tr("Show Sidebar") : tr("Hide Sidebar"));
    m_toggle->setAccessibleName(m_toggle->toolTip());
}

void MacFlushShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void MacFlushShell::layoutChildren()
{
    const int shellWidth = QWidget::width();
    const int shellHeight = height();
    const int columnWidth = int(std::lround(shownWidth()));
    // The column slides out at full width instead of being squeezed. With a width of 240 and a
    // fraction of 0.5, 120 is visible: the column starts at x = -120 and the detail at 120.
    const int visible = int(std::lround(columnWidth * m_reveal));

    m_column->setGeometry(visible - columnWidth, 0, columnWidth, shellHeight);
    m_column->setVisible(visible > 0);
    m_handle->setGeometry(columnWidth - resizeHandleWidth, 0, resizeHandleWidth, shellHeight);
    m_handle->raise();
    m_detail->setGeometry(visible, 0, shellWidth - visible, shellHeight);

    // The hide/show button keeps its place; the update control moves between the column's header
    // row and the window's top-trailing corner.
    const QSize toggleSize = m_toggle->sizeHint();
    m_toggle->setGeometry(headerLeadingPadding, (headerHeight - toggleSize.height()) / 2, toggleSize.width(),
                          toggleSize.height());
    const QSize controlSize = m_updateControl->sizeHint();
    const double inHeaderX = columnWidth - headerTrailingPadding - controlSize.width();
    const double inCornerX = shellWidth - headerTrailingPadding - controlSize.width();
    const double y = (headerHeight - controlSize.height()) / 2.0;
    // Blends the two places by the fraction: at 1 the control sits in the column's header, at 0 in
    // the window's corner, and it glides between them during the animation.
    m_updateControl->setGeometry(int(std::lround(inCornerX + (inHeaderX - inCornerX) * m_reveal)), int(std::lround(y)),
                                 controlSize.width(), controlSize.height());

    if (m_dragGuideX) {
        // Two pixels wide and centred on the position, so a guide at 290 covers 289 and 290.
        m_guide->setGeometry(int(std::lround(*m_dragGuideX - 1)), 0, 2, shellHeight);
        m_guide->show();
    } else {
        m_guide->hide();
    }
    m_toggle->raise();
    m_updateControl->raise();
    m_guide->raise();
}

void MacFlushShell::beginResizeDrag(QPointF at)
{
    // Takes the width and limits as they stand at the press. Later moves are measured from this
    // start, so rounding does not add up.
    m_drag = Drag{at, shownWidth(), widthLimits(QWidget::width()), false};
}

void MacFlushShell::moveResizeDrag(QPointF at)
{
    if (!m_drag)
        return;
    const QPointF moved = at - m_drag->start;
    // The distance is checked only until it is first reached; after that the guide follows even if
    // the pointer returns to the start. Below it the press stays a plain click.
    if (!m_drag->moved && std::hypot(moved.x(), moved.y()) < dragMinimumDistance)
        return;
    m_drag->moved = true;
    // The column stays put; only the guide follows the pointer.
    m_dragGuideX = std::min(m_drag->limits.maximum, std::max(m_drag->limits.minimum, m_drag->startWidth + moved.x()));
    m_handle->update();
    layoutChildren();
}

void MacFlushShell::endResizeDrag()
{
    m_drag.reset();
    // The guide is set only if the pointer really moved, so a click on the handle leaves m_width
    // as it was. The value must be taken before the reset below; the layout then applies it.
    if (m_dragGuideX)
        m_width = *m_dragGuideX;
    m_dragGuideX.reset();
    m_handle->update();
    layoutChildren();
}

void MacFlushShell::setResizeHover(bool hovered)
{
    if (m_resizeHover == hovered)
        return;
    m_resizeHover = hovered;
    m_handle->update();
}

} // namespace wyvra
