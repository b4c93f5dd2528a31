/*
 * Shows how many messages are selected and offers to share or save them. The selection itself
 * stays in the tab: refresh reads it again when the tab reports a change or the appearance
 * changes. The buttons hand over to ReplySaving, which reads the same selection. The tab and the
 * ReplySaving object are held by reference, so both must outlive the bar's use of them.
 */
#include "Wyvra/assistant/SelectionBar.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/ReplySaving.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace wyvra {

SelectionBar::SelectionBar(AIAssistantTab& tab, ReplySaving& saving, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
    , m_count(ui::makeLabel({}, ui::font(ui::TextStyle::subheadline, QFont::Bold), {}, this))
    , m_share(new BarButton(tr("Share"), [this, &saving] { saving.shareSelection(m_share); }, this))
    , m_save(new BarButton(tr("Save"), [&saving] { saving.saveSelection(); }, this))
{
    // The share action reads m_share when it is clicked, long after the initializers above have
    // set it, and passes the button as the anchor.
    setObjectName(u"selectionBar"_s);
    m_count->setObjectName(u"selectedCount"_s);
    m_count->setWordWrap(false);
    m_share->setObjectName(u"shareSelectionButton"_s);
    m_save->setObjectName(u"saveSelectionButton"_s);
    for (BarButton* button : {m_share, m_save})
        button->setFont(ui::font(ui::TextStyle::subheadline, QFont::Bold));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    row->addWidget(m_count);
    row->addStretch(1);
    row->addWidget(m_share);
    row->addWidget(m_save);
    connect(&tab, &AIAssistantTab::changed, this, &SelectionBar::refresh);
    ui::followAppearance(this, [this] { refresh(); });
}

void SelectionBar::refresh()
{
    const auto& colors = ui::SystemColors::current();
    const int selected = int(m_tab.selectedMessageIDs.size());
    // The number is passed to tr as well, so that a translation can choose its plural form.
    m_count->setText(tr("%n selected", nullptr, selected));
    ui::setTextColor(m_count, colors.secondaryLabel);
    const QColor accent = BrandTheme::accent();
    // The text colour is set by hand, so the disabled look must be set with it: the accent at 40
    // percent.
    for (BarButton* button : {m_share, m_save}) {
        button->setEnabled(selected > 0);
        button->setTextColor(selected > 0 ? accent : withOpacity(accent, 0.4));
    }
    update();
}

void SelectionBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto& colors = ui::SystemColors::current();
    p.fillRect(rect(), colors.groupedBackground);
    // A pen one unit wide centred on y = 0.5 covers 0 to 1, the top row; centred on 0, half of it
    // would fall outside the widget.
    p.setPen(QPen(withOpacity(colors.separator, 0.25), 1));
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

} // namespace wyvra
