/*
 * Builds the two kinds of settings rows from the same parts: a tile from rowIcon() and a title in
 * rowTitleFont(). Both rows make their labels through their own tints object, and restyle() passes
 * on to it. Neither constructor registers for appearance changes, so the owner of a row has to
 * call restyle().
 */
#include "Wyvra/settings/SettingsList.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::settings {

QWidget* rowIcon(const QString& symbol, std::function<QColor()> tint, QWidget* parent)
{
    QWidget* tile = ui::iconTile(symbol, 30, 8, 16, 0.15, false, std::move(tint), parent);
    tile->setObjectName(u"rowIcon"_s);
    return tile;
}

QFont rowTitleFont()
{
    return ui::font(ui::TextStyle::body, QFont::DemiBold);
}

SettingsLinkRow::SettingsLinkRow(const QString& symbol, const QString& title, const QString& subtitle, QWidget* parent)
    : ui::RowButton(parent)
    , m_title(title)
{
    // The title is drawn by a child label and is not the button's own text, so the name for screen
    // readers is set here.
    setAccessibleName(title);
    // The tint is handed over as a function, so the accent can be looked up again instead of
    // staying as it was at construction.
    row()->addWidget(rowIcon(symbol, [] { return BrandTheme::accent(); }, this), 0, Qt::AlignVCenter);
    auto* texts = new QWidget(this);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);
    QLabel* titleLabel = m_tints.label(title, rowTitleFont(), ui::Tints::primary(), texts);
    titleLabel->setObjectName(u"rowTitle"_s);
    column->addWidget(titleLabel);
    auto* sub = m_tints.label(subtitle, ui::font(ui::TextStyle::caption), ui::Tints::secondary(), texts);
    sub->setWordWrap(false);
    // An empty subtitle would still take a line and push the title above the icon's centre.
    sub->setVisible(!subtitle.isEmpty());
    column->addWidget(sub);
    row()->addWidget(texts, 1);
    addChevron();
}

void SettingsLinkRow::restyle()
{
    m_tints.restyle();
}

SwitchRow::SwitchRow(const QString& symbol, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
    , m_switch(new ui::ToggleSwitch(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Without a symbol no tile is made, and the texts start at the leading edge.
    if (!symbol.isEmpty())
        row->addWidget(rowIcon(symbol, [] { return BrandTheme::accent(); }, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* titleLabel = m_tints.label(title, rowTitleFont(), ui::Tints::primary(), this);
    titleLabel->setObjectName(u"rowTitle"_s);
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty())
        texts->addWidget(m_tints.label(subtitle, ui::font(ui::TextStyle::caption), ui::Tints::secondary(), this));
    // The stretch gives the texts the width left over, which keeps the switch at the trailing
    // edge.
    row->addLayout(texts, 1);
    // The title is a separate label, so the switch needs the name itself to be announced with it.
    m_switch->setAccessibleName(title);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

void SwitchRow::restyle()
{
    m_tints.restyle();
}

} // namespace wyvra::settings
