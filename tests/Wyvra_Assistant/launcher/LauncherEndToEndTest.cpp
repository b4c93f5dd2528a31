// wyvra-assistant's launcher pill on a display of the test's own (a group of its own: the
// accessibility bus of one process is that of its first desktop): the pill stands in the corner
// while a field of a real program has the focus, floats above every window on every workspace,
// follows a drag without taking the focus and stays on the screen, and a click on it answers.
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/DesktopParts.h"
#include "platform/accessibility/ActiveWindow.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/TestEnvironment.h"

#include "WyvraTestPaths.h"
#include "tests/Wyvra_Assistant/EndToEndDesktop.h"
#include "tests/support/AssistantDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirement.h"

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::TargetProgram;
using wyvra::testing::waitUntil;

namespace {

struct PillDesktop : wyvra::testing::TwoProgramDesktop {
    std::unique_ptr<wyvra::testing::HelperProgram> helper;
};

PillDesktop* world = nullptr;

using wyvra::testing::runTool;
using Window = wyvra::testing::DesktopWindow;

QList<Window> windowsTitled(const QString& title)
{
    return wyvra::testing::visibleWindowsTitled(title);
}

std::optional<Window> onlyWindow(const QString& title)
{
    QList<Window> windows;
    if (!waitUntil([&] { return (windows = windowsTitled(title)).size() == 1; }))
        return std::nullopt;
    return windows.first();
}

class LauncherEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        world = new PillDesktop;
        world->start();
        world->needXdotool();
        if (!world->ready())
            return;
        world->helper = std::make_unique<wyvra::testing::HelperProgram>();
        world->problem = world->helper->start();
    }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void SetUp() override { WYVRA_REQUIRE(world->ready(), world->problem.toStdString()); }

    std::optional<Element> focus(const QString& field, const QString& name)
    {
        EXPECT_TRUE(world->session->activate(world->qt->windowId()));
        EXPECT_TRUE(world->qt->focus(field));
        std::optional<Element> found;
        waitUntil([&] {
            found = world->ax->focusedElement();
            return found && world->reader.name(*found) == name && world->ax->isInFrontmostApp(*found);
        });
        return found;
    }
    // The screen as the window manager gives it to windows (no panels here: the whole root).
    static QRect screen()
    {
        QHash<QString, int> values;
        for (const QString& line : runTool(u"xdotool"_s, {u"getdisplaygeometry"_s, u"--shell"_s}).split(u'\n', Qt::SkipEmptyParts))
            values.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        return QRect(0, 0, values.value(u"WIDTH"_s), values.value(u"HEIGHT"_s));
    }
};

TEST_F(LauncherEndToEnd, ThePillStandsInTheCornerFloatsOnEveryWorkspaceAndStaysOnScreenWhenDragged)
{
    ASSERT_TRUE(world->qt->setText(u"notes"_s, QString()));
    ASSERT_TRUE(focus(u"notes"_s, u"Notes"_s));
    const auto pill = onlyWindow(u"Wyvra launcher"_s);
    ASSERT_TRUE(pill);
    const QRect area = screen();
    EXPECT_NEAR(pill->frame.x() + pill->frame.width(), area.width() - 22, 1);
    EXPECT_NEAR(pill->frame.y() + pill->frame.height(), area.height() - 22, 1);
    const QString states = runTool(u"xprop"_s, {u"-id"_s, pill->id, u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
    EXPECT_TRUE(states.contains(u"_NET_WM_STATE_ABOVE"_s)) << states.toStdString();
    EXPECT_TRUE(states.contains(u"_NET_WM_STATE_STICKY"_s) || states.contains(u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_s))
        << states.toStdString();

    // Dragged far past the top-left corner: it stops 6 inside, and the program keeps the focus.
    const QPoint grip = pill->frame.topLeft() + QPoint(30, pill->frame.height() / 2);
    runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(grip.x()), QString::number(grip.y()), u"mousedown"_s, u"1"_s, u"sleep"_s,
                       u"0.2"_s, u"mousemove"_s, QString::number(grip.x() - 100), QString::number(grip.y() - 100), u"sleep"_s, u"0.2"_s,
                       u"mousemove"_s, u"2"_s, u"2"_s, u"sleep"_s, u"0.2"_s, u"mouseup"_s, u"1"_s});
    std::optional<Window> moved;
    EXPECT_TRUE(waitUntil([&] {
        moved = onlyWindow(u"Wyvra launcher"_s);
        return moved && moved->frame.topLeft() == QPoint(6, 6);
    })) << (moved ? moved->frame.x() : -1) << "," << (moved ? moved->frame.y() : -1);
    const auto focused = world->ax->focusedElement();
    ASSERT_TRUE(focused);
    EXPECT_EQ(world->reader.name(*focused), u"Notes"_s);

    // Another field of the same program: the pill stays where the user left it.
    ASSERT_TRUE(focus(u"email"_s, u"Email"_s));
    const auto still = onlyWindow(u"Wyvra launcher"_s);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->frame.topLeft(), QPoint(6, 6));
}

TEST_F(LauncherEndToEnd, AClickOnThePillAnswersWithAToastAtTheBottomOfTheScreen)
{
    ASSERT_TRUE(world->qt->setText(u"notes"_s, QString()));
    ASSERT_TRUE(focus(u"notes"_s, u"Notes"_s));
    const auto pill = onlyWindow(u"Wyvra launcher"_s);
    ASSERT_TRUE(pill);
    // An empty field: the suggestions say what to do instead of asking the backend.
    const QPoint centre = pill->frame.center();
    runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(centre.x()), QString::number(centre.y()), u"click"_s, u"1"_s});
    const auto toast = onlyWindow(u"Wyvra toast"_s);
    ASSERT_TRUE(toast);
    const QRect area = screen();
    EXPECT_NEAR(toast->frame.center().x(), area.center().x(), 2);
    EXPECT_NEAR(toast->frame.y() + toast->frame.height(), area.height() - 40, 1);
    // It goes by itself.
    EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra toast"_s).isEmpty(); }, std::chrono::seconds(8)));
}

TEST_F(LauncherEndToEnd, APasswordFieldClosesThePill)
{
    ASSERT_TRUE(focus(u"notes"_s, u"Notes"_s));
    ASSERT_TRUE(onlyWindow(u"Wyvra launcher"_s));
    world->session->activate(world->qt->windowId());
    ASSERT_TRUE(world->qt->focus(u"password"_s));
    EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra launcher"_s).isEmpty(); }));
}

TEST_F(LauncherEndToEnd, TheWindowActiveBeforeTheFileDialogGetsTheFocusBack)
{
    // What the file dialog's end does: the window remembered before it opened is made active again.
    ASSERT_TRUE(world->session->activate(world->qt->windowId()));
    ASSERT_TRUE(waitUntil([] { return platform::ActiveWindow::processId() == world->qt->processId(); }));
    const auto remembered = platform::ActiveWindow::windowId();
    ASSERT_TRUE(remembered);
    ASSERT_TRUE(world->session->activate(world->gtk->windowId()));
    ASSERT_TRUE(waitUntil([] { return platform::ActiveWindow::processId() == world->gtk->processId(); }));
    EXPECT_TRUE(platform::ActiveWindow::activate(*remembered));
    EXPECT_TRUE(waitUntil([] { return platform::ActiveWindow::processId() == world->qt->processId(); }));
    EXPECT_FALSE(platform::ActiveWindow::activate(0));
}

TEST_F(LauncherEndToEnd, AClickOpensTheBubbleBesideThePillAndTheyMoveTogether)
{
    ASSERT_TRUE(world->qt->setText(u"notes"_s, u"Hello there my friend"_s));
    ASSERT_TRUE(focus(u"notes"_s, u"Notes"_s));
    auto pill = onlyWindow(u"Wyvra launcher"_s);
    ASSERT_TRUE(pill);
    auto click = [](QPoint at) {
        runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s});
    };
    click(pill->frame.topLeft() + QPoint(30, pill->frame.height() / 2));
    // Signed out here: the bubble opens all the same and says so in its status line.
    auto bubble = onlyWindow(u"Wyvra suggests"_s);
    ASSERT_TRUE(bubble);
    auto besideEachOther = [](QRect b, QRect p) {
        const bool stacked = b.y() + b.height() + 2 == p.y() || p.y() + p.height() + 2 == b.y();
        return stacked && std::abs(b.x() - p.x()) <= 6;
    };
    EXPECT_TRUE(besideEachOther(bubble->frame, pill->frame))
        << bubble->frame.x() << "," << bubble->frame.y() << " " << bubble->frame.width() << "x" << bubble->frame.height() << " / "
        << pill->frame.x() << "," << pill->frame.y();

    // The pill dragged to the middle of the screen: the bubble goes with it.
    const QRect area = screen();
    const QPoint grip = pill->frame.topLeft() + QPoint(30, pill->frame.height() / 2);
    runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(grip.x()), QString::number(grip.y()), u"mousedown"_s, u"1"_s, u"sleep"_s,
                       u"0.2"_s, u"mousemove"_s, QString::number(grip.x() + 20), QString::number(grip.y() + 20), u"sleep"_s, u"0.2"_s,
                       u"mousemove"_s, QString::number(area.width() / 2), QString::number(area.height() / 2), u"sleep"_s, u"0.2"_s,
                       u"mouseup"_s, u"1"_s});
    EXPECT_TRUE(waitUntil([&] {
        pill = onlyWindow(u"Wyvra launcher"_s);
        bubble = onlyWindow(u"Wyvra suggests"_s);
        return pill && bubble && std::abs(pill->frame.center().y() - area.height() / 2) < pill->frame.height()
               && besideEachOther(bubble->frame, pill->frame);
    }));

    // A second click on the pill closes the bubble.
    ASSERT_TRUE(pill);
    click(pill->frame.topLeft() + QPoint(30, pill->frame.height() / 2));
    EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra suggests"_s).isEmpty(); }));
}

} // namespace
