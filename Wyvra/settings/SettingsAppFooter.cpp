/*
 * Stacks a painted logo over a centred version line. The text is set once at construction, while
 * its colour is worked out again through followAppearance().
 */
#include "Wyvra/settings/SettingsAppFooter.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/WyvraLogo.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

SettingsAppFooter::SettingsAppFooter(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"settingsFooter"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);
    auto* logo = new ui::Canvas([](QPainter& p, const QRectF& box) {
        // The clip has to be set before the logo is painted; it cuts the 56 by 56 box to corners
        // of radius 12.
        p.setClipPath(ui::roundedRect(box, 12));
        ui::paintWyvraLogo(p, box);
    }, this);
    logo->setObjectName(u"footerLogo"_s);
    logo->setFixedSize(56, 56);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    m_version = ui::makeLabel(versionText(), ui::font(ui::TextStyle::caption), {}, this);
    m_version->setObjectName(u"versionLine"_s);
    m_version->setAlignment(Qt::AlignCenter);
    column->addWidget(m_version);
    ui::followAppearance(this, [this] {
        const auto& colors = ui::SystemColors::current();
        // The colour depends on both the label colour and the background behind it, so it cannot
        // be fixed at construction.
        ui::setTextColor(m_version, ui::legibleOn(colors.secondaryLabel, colors.groupedBackground));
    });
}

QString SettingsAppFooter::versionText()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = u"1.0"_s;
    // A program version of 2.3 gives "Version 2.3"; the placeholder lets a translation put the
    // number elsewhere.
    return tr("Version %1").arg(version);
}

} // namespace wyvra
