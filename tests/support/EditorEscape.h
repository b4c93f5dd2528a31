#pragma once
// The editors' shared check that Escape leaves as their Cancel does: at once when nothing changed,
// through the discard question when something did.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTest>

namespace wyvra::testing {

// `open()` gives a new editor view; `dismissed` counts the times the editor asked to be closed.
template <typename Open>
void expectEscapeLeavesAsCancelDoes(Open&& open, const int& dismissed)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited);
        auto view = open();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        if (edited)
            view->setTitle(QStringLiteral("Plans"));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && view->isAncestorOf(focused));
        const int before = dismissed;
        QTest::keyClick(focused, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(dismissed - before, edited ? 0 : 1);
        EXPECT_EQ(view->isDiscardConfirmShown(), edited);
    }
}

} // namespace wyvra::testing
