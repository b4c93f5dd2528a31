/*
 * Gives labels, cards and buttons the colours of the current scheme. add() creates a label without
 * a colour of its own, so restyle() has to run once after the labels are added and again after
 * each change of scheme. GroupedCard reads its colour at every paint instead.
 */
#include "Wyvra/ui/ToneLabels.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Widgets.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace wyvra::ui {

QLabel* ToneLabels::add(const QString& text, const QFont& font, Tone tone, QWidget* parent)
{
    auto* label = makeLabel(text, font, {}, parent);
    // The list holds plain pointers: the labels must still exist whenever restyle() runs.
    m_labels.append({label, tone});
    return label;
}

void ToneLabels::restyle() const
{
    const auto& colors = SystemColors::current();
    for (const auto& [label, tone] : m_labels)
        setTextColor(label, tone == Tone::secondary ? colors.secondaryLabel : colors.label);
}

GroupedCard::GroupedCard(QMargins margins, int spacing, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
}

void GroupedCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF(rect()), 16), SystemColors::current().secondaryGroupedBackground);
}

QBrush accentGradient(const QRectF& rect)
{
    // The gradient is tied to the coordinates of `rect`, so the brush suits only a shape painted
    // there.
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    gradient.setColorAt(0, BrandTheme::accent());
    gradient.setColorAt(1, BrandTheme::deepAccent());
    return QBrush(gradient);
}

} // namespace wyvra::ui
