/*
 * Lays out an icon tile, a title over a subtitle and, for every status but none, a pill at the end
 * of the row. The constructor sets the texts once and leaves fonts, text colours and the pill to
 * restyle(), which it hands to followAppearance().
 */
#include "Wyvra/ui/IntegrationCardLabel.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

IntegrationCardLabel::IntegrationCardLabel(const QString& title, const QString& subtitle, const QString& systemImage,
                                           Status status, QWidget* parent)
    : QWidget(parent)
    , m_status(status)
{
    setObjectName(u"IntegrationCardLabel"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    row->addWidget(ui::iconTile(systemImage, 30, 8, 15, 0.15, false, [] { return BrandTheme::accent(); }, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    // Without this QLabel would guess the format, and a title that looks like markup would be
    // shown as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setObjectName(u"cardSubtitle"_s);
    m_subtitle->setTextFormat(Qt::PlainText);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // The stretch gives the texts the spare width, which pushes the pill that restyle() appends to
    // the far end.
    row->addLayout(texts, 1);
    ui::followAppearance(this, [this] { restyle(); });
}

QString IntegrationCardLabel::subtitle() const
{
    return m_subtitle->text();
}

QString IntegrationCardLabel::pillText(Status status)
{
    switch (status) {
    case Status::connected:
        return QCoreApplication::translate("IntegrationCardLabel", "Connected");
    case Status::unavailable:
        return QCoreApplication::translate("IntegrationCardLabel", "Unavailable");
    case Status::needsReconnect:
        return QCoreApplication::translate("IntegrationCardLabel", "Reconnect");
    // There is no default case, so a compiler can warn when a new status has no text.
    case Status::none:
        break;
    }
    return {};
}

void IntegrationCardLabel::restyle()
{
    const auto& colours = ui::SystemColors::current();
    m_title->setFont(ui::font(ui::TextStyle::body, QFont::DemiBold));
    ui::setTextColor(m_title, colours.label);
    m_subtitle->setFont(ui::font(ui::TextStyle::caption));
    ui::setTextColor(m_subtitle, colours.secondaryLabel);
    // The pill is made anew on each call. Deleting a widget also takes it out of its layout, so
    // the new one lands in the same last place, and the reset keeps the pointer valid when no pill
    // follows.
    delete m_pill;
    m_pill = nullptr;
    if (m_status != Status::none) {
        const QColor colour = m_status == Status::connected ? colours.green : colours.orange;
        m_pill = ui::capsuleLabel(pillText(m_status), colour, 0.12, 8, this);
        m_pill->setObjectName(u"statusPill"_s);
        // The cast holds because the constructor installs a QHBoxLayout as this widget's layout.
        static_cast<QHBoxLayout*>(layout())->addWidget(m_pill, 0, Qt::AlignVCenter);
    }
}

} // namespace wyvra
