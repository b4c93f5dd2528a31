/*
 * Sizes windows to the screen they appear on and shows content in a window-modal dialog built on
 * that sizing. Sheet::present() constructs the sheet, whose constructor fits it to the parent's
 * screen, and then opens it. fitToScreen() leaves the usable room in m_room, which
 * fitContentHeight() later takes as its ceiling.
 */
#include "Wyvra/ui/SheetFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace wyvra {

SheetFrame sheetFrame(bool large)
{
    if (large)
        return {QSize(720, 560), QSize(900, 720)};
    return {QSize(420, 320), QSize(480, 380)};
}

SheetFrame frameOnScreen(SheetFrame frame, const QRect& available)
{
    // On a screen with 1366 × 768 free the room is 1318 × 688, so a large sheet's ideal 900 × 720
    // becomes 900 × 688. The floor of 1 × 1 keeps the size valid on a tiny or empty rectangle.
    const QSize room = (available.size() - screenMargin).expandedTo(QSize(1, 1));
    return {frame.minimum.boundedTo(room), frame.ideal.boundedTo(room)};
}

QRect availableGeometryFor(const QWidget* widget)
{
    const QScreen* screen = widget ? widget->window()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void fitWindowToScreen(QWidget& window, SheetFrame frame, const QRect& available, const QWidget* over)
{
    const SheetFrame fitted = frameOnScreen(frame, available);
    window.setMinimumSize(fitted.minimum);
    window.resize(fitted.ideal);
    // The window manager's frame, once the window has one; the margin leaves room for it before.
    const QSize decoration = window.frameGeometry().size() - window.geometry().size();
    QRect placed(QPoint(), fitted.ideal + decoration);
    placed.moveCenter(over ? over->window()->frameGeometry().center() : available.center());
    // With 1000 free columns from 0 and a frame 528 wide, left is held between 0 and 472. A frame
    // larger than the screen lines up with the left and top edges, which keeps the title bar in
    // view.
    placed.moveLeft(std::clamp(placed.left(), available.left(), std::max(available.left(), available.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), available.top(), std::max(available.top(), available.bottom() - placed.height() + 1)));
    window.move(placed.topLeft());
}

Sheet::Sheet(QWidget* parent, QWidget* content, bool large)
    : QDialog(parent)
    , m_frame(sheetFrame(large))
    , m_content(content)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    fitToScreen(availableGeometryFor(parent));
}

void Sheet::fitToScreen(const QRect& available)
{
    m_room = (available.size() - screenMargin).expandedTo(QSize(1, 1));
    const SheetFrame fitted = frameOnScreen(m_frame, available);
    // A content that needs more than the sheet can be made scrolls inside it rather than pushing
    // the sheet's edges (and its buttons) off the screen.
    const QSize needs = m_content->minimumSizeHint().expandedTo(m_content->minimumSize());
    // The test is against the minimum, to which the user can shrink the sheet: content 340 high
    // scrolls in a small sheet with a minimum of 320, though its ideal is 380. Once made, the
    // scroll area stays for later calls.
    if (!m_scroll && (needs.width() > fitted.minimum.width() || needs.height() > fitted.minimum.height())) {
        m_scroll = new QScrollArea(this);
        m_scroll->setObjectName(QStringLiteral("sheetScroll"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        // replaceWidget() hands back the old layout item, which the caller must delete; the
        // content widget itself survives and moves into the scroll area.
        delete layout()->replaceWidget(m_content, m_scroll);
        m_scroll->setWidget(m_content);
    }
    fitWindowToScreen(*this, m_frame, available, parentWidget());
}

Sheet* Sheet::present(QWidget* parent, QWidget* content, bool large, const QString& title)
{
    auto* sheet = new Sheet(parent, content, large);
    sheet->setWindowTitle(title);
    sheet->open();
    return sheet;
}

void Sheet::fitContentHeight()
{
    // The frame's minimum height would otherwise stop resize() from going as low as the content
    // allows.
    setMinimumHeight(0);
    const int wanted = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    resize(width(), std::min(wanted > 0 ? wanted : sizeHint().height(), m_room.height()));
}

void Sheet::dismiss(QWidget* view)
{
    // Walks up the parents and closes the nearest sheet, so the view may sit at any depth, inside
    // the scroll area too.
    for (QWidget* widget = view; widget; widget = widget->parentWidget()) {
        if (auto* sheet = qobject_cast<Sheet*>(widget)) {
            sheet->close();
            return;
        }
    }
}

} // namespace wyvra
