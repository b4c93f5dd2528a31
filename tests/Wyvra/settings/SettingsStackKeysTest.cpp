#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/ui/GroupedList.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Escape on a pushed page goes back, as Back does, and the keyboard is again on the row that
// opened the page; at the root it is left to whatever holds the settings (a sheet closes).
TEST(SettingsStackKeys, EscapeGoesBackToTheRowThatOpenedThePage)
{
    auto* root = new QWidget;
    auto* column = new QVBoxLayout(root);
    auto* first = new ui::RowButton(root);
    auto* row = new ui::RowButton(root);
    row->setAccessibleName(u"Theme"_s);
    column->addWidget(first);
    column->addWidget(row);
    SettingsStack stack(root, u"Settings"_s);
    stack.resize(600, 400);
    stack.show();
    QApplication::setActiveWindow(&stack);
    row->setFocus(Qt::TabFocusReason);

    auto* page = new QWidget;
    auto* field = new QLineEdit(page);
    stack.push(page, u"Theme"_s);
    EXPECT_EQ(page->accessibleName(), u"Theme"_s) << "a page is read by its title";
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_TRUE(row->hasFocus()) << "the focus fell on "
                                 << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

    // At the root Escape is not the stack's.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(row, &escape);
    EXPECT_FALSE(escape.isAccepted());
    EXPECT_EQ(stack.depth(), 1);
}

} // namespace
} // namespace wyvra
