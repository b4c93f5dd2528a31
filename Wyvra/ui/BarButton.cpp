/*
 * Draws a padded text button and runs the given action when clicked. The mouse, the keyboard and,
 * for a cancel role, Escape all end in the same clicked signal. Colours are chosen while painting,
 * so a theme or scheme change needs only a repaint.
 */
#include "Wyvra/ui/BarButton.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/KeyboardNavigation.h"

#include <QFontMetrics>
#include <QPainter>
#include <QShortcut>

namespace wyvra {

BarButton::BarButton(const QString& title, std::optional<Role> role, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_role(role)
{
    ui::pressFocusedButtonsWithReturn();
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    // The shortcut works wherever focus is in the window, and going through click() means a
    // disabled button ignores it.
    if (role == Role::cancel) {
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, &QAbstractButton::click);
    }
    // Nothing to restyle, but the call also schedules the repaint that picks up new colours.
    ui::followAppearance(this, [] {});
}

void BarButton::setTextColor(const QColor& color)
{
    // An invalid colour brings the role's own colour back.
    m_textColor = color;
    update();
}

QSize BarButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A title 40 wide and 16 high gives 60 by 32.
    return QSize(metrics.horizontalAdvance(text()) + 2 * paddingH, metrics.height() + 2 * paddingV);
}

void BarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ui::SystemColors& colors = ui::SystemColors::current();
    // A colour set by the caller wins over the destructive red, and the disabled colour below wins
    // over both.
    QColor color = m_textColor.isValid() ? m_textColor : colors.text(BrandTheme::accent());
    if (m_role == Role::destructive && !m_textColor.isValid())
        color = colors.text(colors.red);
    if (!isEnabled())
        color = ui::SystemColors::current().tertiaryLabel;
    p.setOpacity(isDown() ? 0.55 : 1.0);
    p.setPen(color);
    p.setFont(font());
    p.drawText(rect().adjusted(paddingH, paddingV, -paddingH, -paddingV), Qt::AlignCenter, text());
    // The ring marks focus reached from the keyboard, as Qt's own styles do: not the focus a sheet
    // hands its first button or a click leaves behind.
    if (ui::showsFocusRing(*this)) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // The inset of 1 leaves room for the outer half of the 1.5 wide pen, 0.75, which would
        // otherwise be cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

} // namespace wyvra
