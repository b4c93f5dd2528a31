// wyvra-assistant itself with its poll tick slowed down to ten minutes, so that only the news of
// the accessibility bus can make it look at a field: a Qt and a GTK program on a display of the
// test's own (a group of its own: the accessibility bus of one process is that of its first
// desktop). The panels are found as the window manager sees them.
#include "Wyvra_Assistant/SpellingChecks.h"

#include "tests/Wyvra_Assistant/EndToEndDesktop.h"
#include "tests/support/AssistantDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirement.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using wyvra::assistant::SpellDictionary;
using wyvra::testing::TargetProgram;
using wyvra::testing::waitUntil;

namespace {

wyvra::testing::HelperDesktop* world = nullptr;

int windowsTitled(const QString& title)
{
    return int(wyvra::testing::visibleWindowsTitled(title).size());
}

class EventsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        world = new wyvra::testing::HelperDesktop;
        world->start();
        world->needXdotool();
        if (!SpellDictionary::installed()->isOpen())
            world->problem = u"the en_US Hunspell dictionary (hunspell-en-us) is needed"_s;
        // Far beyond every wait of these tests, at either pace.
        QProcessEnvironment slow;
        slow.insert(u"WYVRA_ASSISTANT_TICK_SECONDS"_s, u"600"_s);
        slow.insert(u"WYVRA_ASSISTANT_IDLE_TICK_SECONDS"_s, u"600"_s);
        world->startHelper(slow);
    }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void SetUp() override { WYVRA_REQUIRE(world->ready(), world->problem.toStdString()); }

    // Brings the target to the front, focuses the field and waits until the bus says so.
    bool focus(TargetProgram& target, const QString& field, const QString& name)
    {
        EXPECT_TRUE(world->session->activate(target.windowId()));
        EXPECT_TRUE(target.focus(field));
        return waitUntil([&] {
            const auto found = world->ax->focusedElement();
            return found && world->reader.name(*found) == name && world->ax->isInFrontmostApp(*found);
        });
    }
};

TEST_F(EventsEndToEnd, TypingFocusAndFixesAreSeenOnTheBusesNewsAlone)
{
    for (TargetProgram* target : {world->qt.get(), world->gtk.get()}) {
        SCOPED_TRACE(target->name().toStdString());
        ASSERT_TRUE(target->setText(u"notes"_s, u""_s));
        ASSERT_TRUE(focus(*target, u"notes"_s, u"Notes"_s));
        // The focus alone brings the pill.
        EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra launcher"_s) == 1; }));

        // Typed as the keyboard would: the misspelt word is underlined once it is ended.
        wyvra::testing::runTool(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"40"_s, u"the dgo sat "_s});
        EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra underline"_s) == 1; }));

        // Mended by the program itself: the underline goes.
        ASSERT_TRUE(target->setText(u"notes"_s, u"the dog sat "_s));
        EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra underline"_s) == 0; }));

        // Misspelt again, then a password field: the underline and the pill go with the focus.
        ASSERT_TRUE(target->setText(u"notes"_s, u"the dgo sat "_s));
        EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra underline"_s) == 1; }));
        ASSERT_TRUE(focus(*target, u"password"_s, u"Password"_s));
        EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra underline"_s) == 0 && windowsTitled(u"Wyvra launcher"_s) == 0; }));
    }
}

// A field scrolled by the wheel sends no news (its caret stays); the wheel brings the tick.
TEST_F(EventsEndToEnd, AFieldScrolledByTheWheelTakesItsUnderlineAlong)
{
    TargetProgram& target = *world->qt;
    // The program shows the end of its text, where the misspelt word is.
    ASSERT_TRUE(target.setText(u"notes"_s, u"Fine words here.\n"_s.repeated(40) + u"the dgo sat "_s));
    ASSERT_TRUE(focus(target, u"notes"_s, u"Notes"_s));
    ASSERT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra underline"_s) == 1; }));
    const auto field = target.geometry(u"notes"_s);
    ASSERT_TRUE(field);
    const auto wheel = [&](const char* button) {
        wyvra::testing::runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(field->center().x()), QString::number(field->center().y()),
                                               u"click"_s, u"--repeat"_s, u"6"_s, u"--delay"_s, u"30"_s, QString::fromLatin1(button)});
    };
    // Up by a screenful of lines: the word goes out of sight below, and its underline with it.
    wheel("4");
    ASSERT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra underline"_s) == 0; }));
    // And back (long after the check pass, which no longer looks): the underline comes back too.
    wheel("5");
    EXPECT_TRUE(waitUntil([] { return windowsTitled(u"Wyvra underline"_s) == 1; }));
}

} // namespace
