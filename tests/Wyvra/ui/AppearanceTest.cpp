#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"

#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::ui {
namespace {

// A menu over the window shows where it ends: its edge differs from the window behind it and
// from its own fill, in light and in dark.
TEST(Appearance, MenusHaveAVisibleEdgeInBothSchemes)
{
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
        ColorScheme::shared().force(scheme);
        applyApplicationPalette();
        const auto& colors = SystemColors::current();
        QMenu menu;
        menu.addAction(symbolIcon(u"doc.text"_s), u"New Document"_s);
        menu.addAction(symbolIcon(u"note.text"_s), u"New Notebook"_s);
        menu.ensurePolished();
        menu.resize(menu.sizeHint());
        const QImage drawn = menu.grab().toImage();
        const QColor edge = drawn.pixelColor(0, drawn.height() / 2);
        const QColor fill = drawn.pixelColor(3, 1);
        EXPECT_GE(contrastRatio(edge, colors.groupedBackground), 1.5) << edge.name().toStdString();
        EXPECT_GE(contrastRatio(edge, fill), 1.2) << edge.name().toStdString() << " on " << fill.name().toStdString();
    }
    ColorScheme::shared().force(std::nullopt);
    applyApplicationPalette();
}

} // namespace
} // namespace wyvra::ui
