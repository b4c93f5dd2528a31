// wyvra-assistant itself against real programs on a display of the test's own (a group of its own:
// the accessibility bus of one process is that of its first desktop): a misspelt word is
// underlined where the program shows it, a click on the underline opens the fix popover, a click on
// a fix writes it into the program's field. The panels are found as the window manager sees them.
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/DesktopParts.h"
#include "Wyvra_Assistant/FloatingPanels.h"
#include "Wyvra_Assistant/SpellingChecks.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/TestEnvironment.h"

#include "WyvraTestPaths.h"
#include "tests/Wyvra_Assistant/EndToEndDesktop.h"
#include "tests/support/AssistantDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirement.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::TargetProgram;
using wyvra::testing::waitUntil;

namespace {

struct HelperDesktop : wyvra::testing::TwoProgramDesktop {
    std::unique_ptr<wyvra::testing::HelperProgram> helper;
};

HelperDesktop* world = nullptr;

using wyvra::testing::runTool;

// The visible windows of ours with that title, as the X server places them.
QList<QRect> windowsTitled(const QString& title)
{
    QList<QRect> frames;
    for (const auto& window : wyvra::testing::visibleWindowsTitled(title))
        frames << window.frame;
    return frames;
}

void clickAt(QPoint point)
{
    runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(point.x()), QString::number(point.y()), u"click"_s, u"1"_s});
}

// Keys typed as the keyboard would, to whichever window the server sends them.
void pressKeys(const QStringList& keys)
{
    runTool(u"xdotool"_s, QStringList{u"key"_s, u"--delay"_s, u"60"_s} + keys);
}

// The window that holds the keyboard focus at the X server.
QString focusedWindow()
{
    return runTool(u"xdotool"_s, {u"getwindowfocus"_s}).trimmed();
}

class FixesEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        world = new HelperDesktop;
        world->start();
        world->needXdotool();
        if (!SpellDictionary::installed()->isOpen())
            world->problem = u"the en_US Hunspell dictionary (hunspell-en-us) is needed"_s;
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

    AXElementHelpers& ax() { return *world->ax; }

    std::optional<Element> focus(TargetProgram& target, const QString& field, const QString& name)
    {
        EXPECT_TRUE(world->session->activate(target.windowId()));
        EXPECT_TRUE(target.focus(field));
        std::optional<Element> found;
        waitUntil([&] {
            found = ax().focusedElement();
            return found && world->reader.name(*found) == name && ax().isInFrontmostApp(*found);
        });
        return found;
    }

    // Waits for the one underline of the field's misspelt word and clicks it; gives the popover's
    // frame once shown. An underline left from the field focused before does not count, even where
    // the two programs' windows overlap: it goes once the helper sees the new field, and a click on
    // it would fix the other field. Once seen, it is taken: the wait's last look may come after it.
    std::optional<QRect> openPopover(const Element& field, QRect* underline)
    {
        QList<QRect> underlines;
        bool seen = false;
        if (!waitUntil([&] {
                if (seen)
                    return true;
                underlines = windowsTitled(u"Wyvra underline"_s);
                const std::optional<QString> text = ax().value(field);
                const std::optional<QRect> word = text ? ax().boundsForRange(field, TextRange{4, 3}, text) : std::nullopt;
                seen = underlines.size() == 1 && word && underlines.first().contains(word->center());
                return seen;
            }))
            return std::nullopt;
        *underline = underlines.first();
        clickAt(underline->center());
        QList<QRect> popovers;
        if (!waitUntil([&] { return (popovers = windowsTitled(u"Wyvra suggests"_s)).size() == 1; }))
            return std::nullopt;
        return popovers.first();
    }

    // The same, then a click on the popover's first fix; gives the fix chosen.
    std::optional<QString> clickUnderlineAndFirstFix(const Element& field, QRect* underline)
    {
        const std::optional<QRect> popover = openPopover(field, underline);
        if (!popover)
            return std::nullopt;
        // On every workspace, above the other windows.
        const QString popoverId = runTool(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Wyvra suggests$"_s}).trimmed();
        // (A window manager keeps "sticky" as the desktop 0xFFFFFFFF, or as the state, or both.)
        const QString states = runTool(u"xprop"_s, {u"-id"_s, popoverId, u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
        EXPECT_TRUE(states.contains(u"_NET_WM_STATE_ABOVE"_s)) << states.toStdString();
        EXPECT_TRUE(states.contains(u"_NET_WM_STATE_STICKY"_s) || states.contains(u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_s))
            << states.toStdString();
        // The popover opens under the word, its rows under a fixed header.
        EXPECT_GE(popover->top(), underline->bottom());
        EXPECT_NEAR(popover->left(), underline->left(), 2);
        const int firstRow = FixPopoverWindow::margin + FixPopoverWindow::headerHeight + FixPopoverWindow::spacing
                             + FixPopoverWindow::rowHeight / 2;
        clickAt(QPoint(popover->left() + 40, popover->top() + firstRow));
        return SpellDictionary::installed()->guesses(u"dgo"_s).value(0);
    }
};

TEST_F(FixesEndToEnd, AMisspeltWordIsUnderlinedWhereItIsShownAndAChosenFixLands)
{
    for (TargetProgram* target : {world->qt.get(), world->gtk.get()}) {
        SCOPED_TRACE(target->name().toStdString());
        ASSERT_TRUE(target->setText(u"notes"_s, u"the dgo sat on the mat"_s));
        const auto notes = focus(*target, u"notes"_s, u"Notes"_s);
        ASSERT_TRUE(notes);
        // The test's display has no compositing manager, so see-through pixels would come out black
        // over the word: the underline's window is cut down to the bar along its bottom.
        QList<QRect> shown;
        ASSERT_TRUE(waitUntil([&] { return (shown = windowsTitled(u"Wyvra underline"_s)).size() == 1; }));
        const QString id = runTool(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Wyvra underline$"_s}).trimmed();
        const QString shape = runTool(u"xwininfo"_s, {u"-shape"_s, u"-id"_s, id});
        const QRegularExpressionMatch extents =
            QRegularExpression(u"Window shape extents:\\s+(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)"_s).match(shape);
        ASSERT_TRUE(extents.hasMatch()) << shape.toStdString();
        const QRect bar(extents.captured(3).toInt(), extents.captured(4).toInt(), extents.captured(1).toInt(),
                        extents.captured(2).toInt());
        EXPECT_LE(bar.height(), 2) << shape.toStdString();
        EXPECT_EQ(bar.bottom(), shown.first().height() - 1) << shape.toStdString();
        EXPECT_GE(bar.width(), shown.first().width() - 2) << shape.toStdString();
        QRect underline;
        const auto fix = clickUnderlineAndFirstFix(*notes, &underline);
        ASSERT_TRUE(fix);
        // Over the word: from just left of its first character, as high as the line.
        const auto caret = target->cursor(4);
        ASSERT_TRUE(caret);
        EXPECT_NEAR(underline.left(), caret->left() - 1, 3);
        EXPECT_NEAR(underline.center().y(), caret->center().y(), 4);
        EXPECT_TRUE(waitUntil([&] { return ax().value(*notes) == u"the "_s + *fix + u" sat on the mat"_s; }))
            << ax().value(*notes).value_or(u"<none>"_s).toStdString();
        // The fixed text has nothing to underline.
        EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra underline"_s).isEmpty(); }));
    }
}

// The popover answers Up, Down, Enter and Escape while the program keeps the keyboard focus; once it
// is closed those keys reach the program again.
TEST_F(FixesEndToEnd, ThePopoverAnswersItsKeysWhileTheProgramKeepsTheKeyboard)
{
    for (TargetProgram* target : {world->qt.get(), world->gtk.get()}) {
        SCOPED_TRACE(target->name().toStdString());
        const QString text = u"the dgo sat on the mat"_s;
        ASSERT_TRUE(target->setText(u"notes"_s, text));
        const auto notes = focus(*target, u"notes"_s, u"Notes"_s);
        ASSERT_TRUE(notes);
        const QString window = focusedWindow();
        QRect underline;

        // Down picks a fix, Up goes back to the first, and Enter writes it; the field keeps the focus
        // all along, even while a key is held longer than a tick (the program hears of no focus change).
        ASSERT_TRUE(openPopover(*notes, &underline));
        runTool(u"xdotool"_s, {u"keydown"_s, u"Down"_s});
        waitUntil([] { return false; }, std::chrono::milliseconds(1200));
        EXPECT_EQ(windowsTitled(u"Wyvra suggests"_s).size(), 1);
        runTool(u"xdotool"_s, {u"keyup"_s, u"Down"_s});
        pressKeys({u"Up"_s, u"Up"_s, u"Up"_s, u"Up"_s, u"Up"_s, u"Return"_s});
        const QString fix = SpellDictionary::installed()->guesses(u"dgo"_s).value(0);
        EXPECT_TRUE(waitUntil([&] { return ax().value(*notes) == u"the "_s + fix + u" sat on the mat"_s; }))
            << ax().value(*notes).value_or(u"<none>"_s).toStdString();
        EXPECT_TRUE(windowsTitled(u"Wyvra suggests"_s).isEmpty());
        EXPECT_EQ(focusedWindow(), window);
        const auto focused = ax().focusedElement();
        EXPECT_TRUE(focused && *focused == *notes);

        // Escape closes it and is not typed into the program. (The misspelling comes back after the
        // fix took its underline away, so the underline clicked is the one drawn for this text: one
        // kept from an earlier text could open the popover just as the helper sees the change.)
        ASSERT_TRUE(target->setText(u"notes"_s, text));
        ASSERT_TRUE(openPopover(*notes, &underline));
        pressKeys({u"Escape"_s});
        EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra suggests"_s).isEmpty(); }));
        EXPECT_EQ(focusedWindow(), window);
        // Closed, it holds no key: Enter ends a line in the program.
        pressKeys({u"ctrl+End"_s, u"Return"_s});
        EXPECT_TRUE(waitUntil([&] { return ax().value(*notes) == text + u'\n'; })) << ax().value(*notes).value_or(u"<none>"_s).toStdString();
    }
}

// A paste is read back before the clipboard is put back. The helper reads the field without
// waiting for the program, so it serves the clipboard while the program pastes from it: the paste is
// confirmed and the clipboard comes back whole.
TEST_F(FixesEndToEnd, AFieldWithoutEditableTextGetsAPasteAndTheClipboardComesBackWhole)
{
    TargetProgram& target = *world->qt;
    const QString whole = u"text html image"_s;
    ASSERT_EQ(target.ask(u"clip"_s), u"ok"_s);
    ASSERT_TRUE(target.setText(u"plain"_s, u"the dgo sat on the mat"_s));
    const auto plain = focus(target, u"plain"_s, u"Plain"_s);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(world->reader.hasEditableText(*plain));
    QRect underline;
    const auto fix = clickUnderlineAndFirstFix(*plain, &underline);
    ASSERT_TRUE(fix);
    EXPECT_TRUE(waitUntil([&] { return ax().value(*plain) == u"the "_s + *fix + u" sat on the mat"_s; }))
        << ax().value(*plain).value_or(u"<none>"_s).toStdString();
    // With no field focused the test's own reads of the clipboard meet no read of the helper's.
    target.ask(u"blur"_s);
    // A confirmed paste puts the program's content back a moment after the outcome; an unconfirmed
    // one would have left the fix there, marked secret. On a loaded machine a read of the
    // clipboard can time out while its owner is slow, and is asked again.
    bool seen = false;
    QString last;
    waitUntil(
        [&] {
            if (!seen)
                seen = (last = target.ask(u"clipinfo"_s).value_or(QString())) == whole;
            return seen;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(seen) << "the clipboard holds " << last.toStdString() << ", not the program's own content";
}

} // namespace
