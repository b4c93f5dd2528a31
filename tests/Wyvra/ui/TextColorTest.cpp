#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

QColor paintedColour(const QLabel& label, QPalette::ColorGroup group)
{
    return label.palette().color(group, label.foregroundRole());
}

// A label given a colour paints in it wherever it sits, also in a row that is a button (whose
// labels paint with the button text role); a disabled row still greys its labels.
TEST(TextColourTest, ALabelPaintsInItsColourAlsoInsideAButtonRow)
{
    const QColor grey(0x8E, 0x8E, 0x93);
    ui::RowButton row;
    auto* inRow = new QLabel(u"subtitle"_s);
    row.row()->addWidget(inRow);
    ui::setTextColor(inRow, grey);
    QWidget plain;
    auto* onPlain = new QLabel(u"subtitle"_s, &plain);
    ui::setTextColor(onPlain, grey);

    for (QLabel* label : {inRow, onPlain}) {
        EXPECT_EQ(paintedColour(*label, QPalette::Active), grey);
        EXPECT_EQ(paintedColour(*label, QPalette::Inactive), grey);
    }
    row.setEnabled(false);
    EXPECT_NE(paintedColour(*inRow, QPalette::Disabled), grey) << "a disabled row greys its text";
}

} // namespace
} // namespace wyvra
