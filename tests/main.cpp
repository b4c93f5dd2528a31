#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Widgets need a display; tests run without one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    wyvra::testing::TestEnvironment environment; // private data root: no test touches the user's folders
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
