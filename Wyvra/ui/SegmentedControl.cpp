/*
 * Builds a row of checkable buttons of which one is checked, and reports the user's choice by its
 * index. A click goes through the lambda in the constructor, which updates m_index and emits
 * chosen(); setIndex() changes the same state from code. restyle() rebuilds the style sheet from
 * the system colours through followAppearance().
 */
#include "Wyvra/ui/SegmentedControl.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QHBoxLayout>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace wyvra::ui {

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent)
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(2, 2, 2, 2);
    line->setSpacing(2);
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new QPushButton(titles[i], this);
        segment->setCheckable(true);
        // Buttons with one parent exclude each other, so checking one unchecks the one before it.
        segment->setAutoExclusive(true);
        segment->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
        segment->setCursor(Qt::PointingHandCursor);
        segment->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            // Clicking the segment that is already chosen still emits clicked, but nothing has
            // changed to report.
            if (i == m_index)
                return;
            m_index = i;
            Q_EMIT chosen(i);
        });
        line->addWidget(segment, 1);
        m_segments.append(segment);
    }
    setIndex(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_StyledBackground, true);
    followAppearance(this, [this] { restyle(); });
}

void SegmentedControl::setIndex(int index)
{
    m_index = index;
    // setChecked() does not emit clicked, so the lambda stays out of it and chosen() is not
    // emitted.
    for (int i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(i == index);
}

QAbstractButton* SegmentedControl::segment(int index) const
{
    // value() gives null for an index outside the list.
    return m_segments.value(index);
}

void SegmentedControl::restyle()
{
    const auto& colors = SystemColors::current();
    const bool dark = colors.background.lightnessF() < 0.5;
    const QColor track = withOpacity(colors.secondaryLabel, dark ? 0.24 : 0.12);
    const QColor chosen = dark ? withOpacity(colors.secondaryLabel, 0.45) : colors.background;
    // Style sheets write a namespace's :: as --. A QWidget subclass paints this background because
    // the constructor sets WA_StyledBackground.
    setStyleSheet(u"wyvra--ui--SegmentedControl { background: %1; border-radius: 9px; }"
                  "QPushButton { border: none; border-radius: 7px; padding: 5px 8px; background: transparent; color: %2; }"
                  "QPushButton:checked { background: %3; }"_s
                      .arg(track.name(QColor::HexArgb), colors.label.name(QColor::HexArgb), chosen.name(QColor::HexArgb)));
}

} // namespace wyvra::ui
