/*
 * Checks where the assistant's floating pill stands, what its attachment slot shows, and how mouse
 * input, bubbles and settings act on it. The first tests call the placement functions and the
 * panel directly with fixed screens and values. The LauncherFixture tests go through the engine:
 * they change shared state such as the focused field, the token, the settings or the screen
 * layout, let a tick pass and read the pill back. A tick has to come between such a change and its
 * check, while a drag, a click or stop() shows its effect at once.
 */
#include "Wyvra_Assistant/LauncherPill.h"
#include "Wyvra_Assistant/SelectionActions.h"

#include "Wyvra_Assistant/SuggestionBubblePanel.h"
#include "tests/Wyvra_Assistant/LauncherFixture.h"

#include <QGuiApplication>
#include <QScreen>

#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::FakeField;
using wyvra::testing::LauncherFixture;
using wyvra::testing::twoScreenLayout;

namespace {

using Slot = LauncherPanel::AttachSlot;

TEST(LauncherPanelTest, FirstPlacement)
{
    // The sums below rest on these screens: the left one's visible area ends at x = 1440 and y =
    // 875, the right one's starts at y = 30 and ends at x = 3360.
    const ScreenLayout layout = twoScreenLayout();
    const ScreenInfo left = layout.screens[0];
    const ScreenInfo right = layout.screens[1];
    const QSize size(180, 34);
    struct Case {
        const char* what;
        std::optional<QPoint> saved;
        std::optional<ScreenInfo> screen;
        QPoint expected;
    };
    // The default corner for a 180 × 34 pill on the left screen is 1440 - 180 - 22 = 1238 and 875
    // - 22 - 34 = 819. A saved point counts only when it belongs to the wanted screen, with a
    // pixel of tolerance, and is then kept 6 inside the visible area: x = -1 becomes 6, and y = 2
    // on the right screen becomes 30 + 6 = 36.
    const Case cases[] = {
        {"default corner, 22 in from the right and the bottom", std::nullopt, left, {1440 - 180 - 22, 875 - 22 - 34}},
        {"saved on the screen", QPoint(300, 200), left, {300, 200}},
        {"saved a pixel off the frame's edge still counts", QPoint(-1, 200), left, {6, 200}},
        {"saved on another screen: the default corner", QPoint(1600, 200), left, {1440 - 180 - 22, 875 - 22 - 34}},
        {"saved near the top: 6 below the visible top", QPoint(1600, 2), right, {1600, 36}},
        {"saved past the right: 6 inside", QPoint(3350, 500), right, {3360 - 180 - 6, 500}},
        {"no screen: the pointer's", std::nullopt, std::nullopt, {1440 - 180 - 22, 875 - 22 - 34}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LauncherPanel::initialOrigin(c.saved, c.screen, size, layout), c.expected) << c.what;
    // With no screens at all a fixed 1440 × 900 area stands in, so the pill still gets a place: y
    // is 900 - 22 - 34 = 844.
    EXPECT_EQ(LauncherPanel::initialOrigin(std::nullopt, std::nullopt, size, ScreenLayout{}), QPoint(1440 - 180 - 22, 900 - 22 - 34));
}

TEST(LauncherPanelTest, FollowsTheBubbleBelowOrAboveIt)
{
    // The first bubble ends at 300 + 200 = 500, so the pill goes to 502. The second ends at 840: a
    // pill at 842 would reach 876, past the visible bottom at 875, so it flips to 620 - 2 - 34 =
    // 584.
    const ScreenLayout layout = twoScreenLayout();
    const QSize size(180, 34);
    // 2 below the bubble, left edges aligned.
    EXPECT_EQ(LauncherPanel::followOrigin(QRect(200, 300, 340, 200), size, layout), QPoint(200, 502));
    // Too close to the bottom of the visible area: 2 above.
    EXPECT_EQ(LauncherPanel::followOrigin(QRect(200, 620, 340, 220), size, layout), QPoint(200, 620 - 2 - 34));
    // Past the right edge: kept 6 inside.
    EXPECT_EQ(LauncherPanel::followOrigin(QRect(1300, 300, 200, 200), size, layout), QPoint(1440 - 180 - 6, 502));
}

TEST(LauncherPanelTest, TheSlotShowsTheAttachmentsState)
{
    // The layout source is shared by the whole process, so the guard clears it however the test
    // ends; otherwise later tests would run on these screens.
    ScreenLayout::setSource([] { return twoScreenLayout(); });
    const auto restore = qScopeGuard([] { ScreenLayout::setSource({}); });
    LauncherPanel panel(QPoint(100, 100), twoScreenLayout().screens[0]);
    EXPECT_EQ(panel.pos(), QPoint(100, 100));
    // One slot view lives as long as the panel and is only hidden or shown, so this reference
    // stays good through all the changes below.
    AttachSlotView& slot = *panel.attachSlot();
    EXPECT_TRUE(slot.isHidden());
    EXPECT_FALSE(panel.pillView()->acceptsDrops());
    const QPoint topLeft = panel.pos();
    const QSize before = panel.size();

    panel.setAttachSlot(Slot::empty());
    EXPECT_FALSE(slot.isHidden());
    EXPECT_EQ(slot.picture(), AttachSlotView::Picture::paperclip);
    EXPECT_EQ(slot.toolTip(), u"Attach a photo or file to ask Wyvra about"_s);
    EXPECT_EQ(slot.accessibleName(), u"Attach a photo or file"_s);
    EXPECT_TRUE(panel.pillView()->acceptsDrops());
    EXPECT_TRUE(panel.pillView()->acceptDrops());
    // The pill grew to hold the slot; its top-left corner stayed.
    EXPECT_GT(panel.width(), before.width());
    EXPECT_EQ(panel.pos(), topLeft);

    // 64 × 48 pixels at a ratio of 2 make a picture of 32 × 24 in widget units.
    QImage thumb(64, 48, QImage::Format_RGB32);
    thumb.fill(Qt::blue);
    thumb.setDevicePixelRatio(2);
    struct Case {
        Slot slot;
        AttachSlotView::Picture picture;
        qreal opacity;
        bool badge, spinning;
        QString tooltip, label;
    };
    // Uploading dims the picture to 0.55 and spins, and only a failure shows the badge. The
    // picture depends on whether there is a thumbnail, not on the file flag: the last case is a
    // photo without one, so it is drawn as a document but still described as a photo.
    const Case cases[] = {
        {Slot::withAttachment(thumb, false, Slot::State::uploading), AttachSlotView::Picture::thumbnail, 0.55, false, true,
         u"Attached photo — click for options"_s, u"Attached photo, uploading"_s},
        {Slot::withAttachment(thumb, false, Slot::State::ready), AttachSlotView::Picture::thumbnail, 1.0, false, false,
         u"Attached photo — click for options"_s, u"Attached photo"_s},
        {Slot::withAttachment({}, true, Slot::State::failed), AttachSlotView::Picture::document, 1.0, true, false,
         u"The upload failed — click for options"_s, u"Attached file, upload failed"_s},
        {Slot::withAttachment({}, false, Slot::State::ready), AttachSlotView::Picture::document, 1.0, false, false,
         u"Attached photo — click for options"_s, u"Attached photo"_s},
    };
    for (const Case& c : cases) {
        // The same panel takes the cases in turn, so each state must also undo the one before: the
        // spinner and the dimming of the first have to be gone in the second, the badge of the
        // third in the fourth.
        panel.setAttachSlot(c.slot);
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(slot.picture(), c.picture);
        EXPECT_DOUBLE_EQ(slot.pictureOpacity(), c.opacity);
        EXPECT_EQ(slot.badgeShown(), c.badge);
        EXPECT_EQ(slot.spinning(), c.spinning);
        EXPECT_EQ(slot.toolTip(), c.tooltip);
        EXPECT_EQ(slot.accessibleName(), c.label);
    }

    // No value differs from Slot::empty(): empty shows the paperclip and takes drops, no value
    // hides the slot, refuses drops and gives the pill its first size back.
    panel.setAttachSlot(std::nullopt);
    EXPECT_TRUE(slot.isHidden());
    EXPECT_FALSE(slot.spinning());
    EXPECT_FALSE(panel.pillView()->acceptDrops());
    EXPECT_EQ(panel.size(), before);
    EXPECT_EQ(panel.pos(), topLeft);
}

TEST(LauncherPanelTest, SlotValuesCompareByWhatTheyShow)
{
    QImage a(4, 4, QImage::Format_RGB32);
    a.fill(Qt::red);
    // A deep copy has its own pixel storage, so the two slots can only be equal if the pictures
    // are compared by content and not by identity.
    QImage b = a.copy();
    EXPECT_EQ(Slot::empty(), Slot::empty());
    EXPECT_EQ(Slot::withAttachment(a, false, Slot::State::ready), Slot::withAttachment(b, false, Slot::State::ready));
    EXPECT_EQ(Slot::withAttachment({}, true, Slot::State::ready), Slot::withAttachment({}, true, Slot::State::ready));
    EXPECT_NE(Slot::withAttachment(a, false, Slot::State::ready), Slot::withAttachment(a, false, Slot::State::failed));
    EXPECT_NE(Slot::withAttachment(a, false, Slot::State::ready), Slot::withAttachment({}, false, Slot::State::ready));
    EXPECT_NE(Slot::empty(), Slot::withAttachment({}, true, Slot::State::ready));
}

TEST(LauncherPanelTest, OnlyFileUrlsAreDropped)
{
    auto urls = [](QList<QUrl> list) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(list);
        return data;
    };
    const QUrl photo = QUrl::fromLocalFile(u"/tmp/Beach.PNG"_s);
    const QUrl folder = QUrl::fromLocalFile(u"/tmp/"_s);
    // The first URL is returned, and a folder counts as well as a file. One web address among the
    // URLs refuses the whole drop, even when a local file comes first.
    EXPECT_EQ(ClickPillView::droppedFileURL(urls({photo}).get()), photo);
    EXPECT_EQ(ClickPillView::droppedFileURL(urls({folder, photo}).get()), folder);
    EXPECT_FALSE(ClickPillView::droppedFileURL(urls({QUrl(u"https://example.com/a.png"_s)}).get()));
    EXPECT_FALSE(ClickPillView::droppedFileURL(urls({photo, QUrl(u"https://example.com/a.png"_s)}).get()));
    QMimeData text;
    text.setText(u"hello"_s);
    EXPECT_FALSE(ClickPillView::droppedFileURL(&text));
}

// The pill in the engine's tick -------------------------------------------------------------------

TEST_F(LauncherFixture, ThePillStandsOnTheFieldsScreenAndStaysWhileTheUserMovesOnIt)
{
    focusField(u"mail"_s, QRect(1600, 400, 400, 30));
    ASSERT_TRUE(pill->launcher());
    // A QPointer turns null when its panel is deleted, so a new panel that happens to reuse the
    // old address can't pass for the old one in the comparisons below.
    QPointer<LauncherPanel> first = pill->launcher();
    EXPECT_TRUE(first->isVisible());
    // Placed in the corner before its slot showed, then kept inside the screen as it grew.
    const QRect visible = layout.screens[1].visible;
    // A panel that was never given a slot has the size the pill had when its corner was chosen.
    const QSize bare = LauncherPanel(std::nullopt, std::nullopt).size();
    const QPoint corner(visible.x() + visible.width() - bare.width() - 22, visible.y() + visible.height() - 22 - bare.height());
    EXPECT_EQ(LauncherPanel::initialOrigin(std::nullopt, layout.screens[1], bare, layout), corner);
    EXPECT_GT(first->width(), bare.width());
    // The corner leaves 22 to the right and the clamp asks for 6, so the pill can grow by 16
    // before it is pushed left. The expected place is computed with the grown size for that
    // reason.
    EXPECT_EQ(first->pos(), clampOrigin(corner, first->size(), visible));
    EXPECT_TRUE(visible.contains(first->geometry()));
    // Another field on the same screen: the same pill where it was.
    focusField(u"subject"_s, QRect(2000, 600, 400, 30));
    EXPECT_EQ(pill->launcher(), first.data());
    // A field on the other screen: built anew there.
    focusField(u"notes"_s, QRect(100, 100, 400, 30));
    ASSERT_TRUE(pill->launcher());
    EXPECT_NE(pill->launcher(), first.data());
    EXPECT_TRUE(layout.screens[0].visible.contains(pill->launcher()->geometry()));
}

TEST_F(LauncherFixture, AnOpenBubbleKeepsThePillOnItsScreenAndWithoutAField)
{
    const Element field = focusField(u"mail"_s, QRect(1600, 400, 400, 30));
    QPointer<LauncherPanel> first = pill->launcher();
    ASSERT_TRUE(first);
    checks->showSuggestionBubble(field, u"Hello"_s, std::nullopt);
    // The new field is on the left screen, which without the bubble would have the pill built anew
    // there.
    focusField(u"notes"_s, QRect(100, 100, 400, 30));
    EXPECT_EQ(pill->launcher(), first.data());
    // A password field: the pill stays for the bubble...
    FakeField password;
    password.role = platform::accessibility::Role::passwordText;
    focusField(u"secret"_s, QRect(100, 100, 400, 30), password);
    EXPECT_EQ(pill->launcher(), first.data());
    // ...and closes once the bubble is gone.
    checks->closeBubble();
    // The pill's right to stay is judged in the tick, so closing the bubble has to be followed by
    // one before the check.
    tick();
    EXPECT_FALSE(pill->launcher());
}

TEST_F(LauncherFixture, NoEligibleFieldClosesThePillAndANewOneComesBackWhereTheUserLeftIt)
{
    focusField(u"mail"_s, QRect(100, 100, 400, 30));
    ASSERT_TRUE(pill->launcher());
    // A drag of 40 × 30 up and left from the press.
    const QPoint before = launcher().pos();
    // The moves are offsets from the press and don't add up: the last one, (-40, -30), is the
    // whole way. The first stays within the click threshold, yet its distance isn't lost once the
    // drag begins.
    pressAndMove(QPointF(before) + QPointF(10, 10), {{-2, -2}, {-20, -10}, {-40, -30}});
    EXPECT_EQ(launcher().pos(), before - QPoint(40, 30));
    ASSERT_TRUE(pill->savedLauncherTopLeft());
    EXPECT_EQ(*pill->savedLauncherTopLeft(), before - QPoint(40, 30));

    // With no focused field, bubble or selection bar nothing holds the pill. The saved corner
    // outlives the panel and places the next one.
    reader.focused.reset();
    tick();
    EXPECT_FALSE(pill->launcher());
    focusField(u"mail"_s, QRect(100, 100, 400, 30));
    ASSERT_TRUE(pill->launcher());
    EXPECT_EQ(launcher().pos(), before - QPoint(40, 30));
}

TEST_F(LauncherFixture, APressThatMovesFourOrLessIsAClick)
{
    const Element field = focusField(u"mail"_s, QRect(100, 100, 400, 30), FakeField{.text = u"Hello there friend"_s});
    const QPoint before = launcher().pos();
    // The threshold is taken per axis and not along the diagonal: (3, 4) is 5 away from the press
    // and (4, -4) more than 5, and both are still part of a click.
    pressAndMove(QPointF(before) + QPointF(10, 10), {{3, 4}, {4, -4}});
    EXPECT_EQ(launcher().pos(), before);
    EXPECT_FALSE(pill->savedLauncherTopLeft());
    // The click ran the suggestions for the field: a bubble for its text, next to the pill.
    ASSERT_EQ(bubbles.size(), 1);
    EXPECT_EQ(bubbles[0]->original(), u"Hello there friend"_s);
    // The anchor is the pill's own frame, not the field's rectangle, so a bubble opened by a click
    // sits beside the pill.
    EXPECT_EQ(bubbleAnchors.value(0), launcher().frameGeometry());
    // A second click closes the visible bubble.
    pressAndMove(QPointF(before) + QPointF(10, 10), {});
    EXPECT_FALSE(bubbles[0]->visible);
    // 4.5 is a drag.
    pressAndMove(QPointF(before) + QPointF(10, 10), {{4.5, 0}});
    EXPECT_TRUE(pill->savedLauncherTopLeft());
    (void)field;
}

TEST_F(LauncherFixture, ADragPastTheEdgeStopsInsideTheScreenUnderThePointer)
{
    focusField(u"mail"_s, QRect(100, 100, 400, 30));
    const QPoint before = launcher().pos();
    // Let go near the far corner of the right screen.
    const QPointF from = QPointF(before) + QPointF(10, 10);
    // Offsets count from the press, so subtracting it puts the pointer at exactly (3300, 1070), on
    // the right screen. Unclamped, the pill's origin would be (3290, 1060) and most of it would
    // hang over the edge; the limits come from the screen under the pointer, not from the one
    // where the drag began.
    pressAndMove(from, {{-50, 0}, QPointF(3300, 1070) - from});
    const QRect visible = layout.screens[1].visible;
    EXPECT_EQ(launcher().pos(), QPoint(visible.x() + visible.width() - launcher().width() - 6,
                                       visible.y() + visible.height() - launcher().height() - 6));
}

TEST_F(LauncherFixture, DirectModeAndStoppingCloseThePill)
{
    focusField(u"mail"_s, QRect(100, 100, 400, 30));
    ASSERT_TRUE(pill->launcher());
    // Stopping takes the pill down directly, with no tick after it, and also forgets which screen
    // its field was on.
    engine->stop();
    EXPECT_FALSE(pill->launcher());
    EXPECT_FALSE(pill->launcherFieldScreen());

    // The switch and the consent sit in two different settings stores, and both are set before the
    // field is focused so that the engine sees them together.
    suite->setBool(QString::fromLatin1(WyvraDataService::directSuggestsKey), true);
    standard->setBool(QString::fromLatin1(HelperSharedState::consentKey), true);
    focusField(u"mail"_s, QRect(100, 100, 400, 30));
    EXPECT_TRUE(engine->directMode());
    EXPECT_FALSE(pill->launcher());
}

// The pill and the selection plug into the same hooks; whichever goes first, each keeps the other's
// part, and the tick refreshes the pill and its slot before the selection.
TEST_F(LauncherFixture, ThePillAndTheSelectionChainTheirHooksInEitherOrder)
{
    auto selection = assistant::SelectionActions::make({ax, checks, nullptr, nullptr});
    for (const bool pillFirst : {true, false}) {
        SCOPED_TRACE(pillFirst ? "pill first" : "selection first");
        // The hide hook at the end of each pass closes the pill, so the second order needs a newly
        // focused field to start from the same state.
        focusField(u"mail"_s, QRect(100, 100, 400, 30));
        ASSERT_TRUE(pill->launcher());
        QStringList calls;
        // The recorders play the part that was in the hooks before either install. An install that
        // replaced a hook instead of wrapping it would leave its word out of the list.
        assistant::EngineHooks hooks;
        hooks.hideLauncherAndSelection = [&] { calls << u"hide"_s; };
        hooks.refreshLauncher = [&] { calls << u"launcher"_s; };
        hooks.refreshAttachSlot = [&] { calls << u"slot"_s; };
        hooks.refreshSelection = [&] { calls << u"selection"_s; };
        if (pillFirst) {
            pill->install(hooks);
            selection->install(hooks);
        } else {
            selection->install(hooks);
            pill->install(hooks);
        }
        hooks.refreshLauncher();
        hooks.refreshAttachSlot();
        hooks.refreshSelection();
        // Exact equality also shows that each recorder ran once: a wrapper that called through
        // twice would repeat a word.
        EXPECT_EQ(calls, (QStringList{u"launcher"_s, u"slot"_s, u"selection"_s}));
        EXPECT_TRUE(pill->launcher());
        hooks.hideLauncherAndSelection();
        EXPECT_EQ(calls.last(), u"hide"_s);
        EXPECT_FALSE(pill->launcher());
        EXPECT_FALSE(selection->selection());
    }
}

TEST_F(LauncherFixture, TheSlotFollowsSignInAndTheSwitch)
{
    focusField(u"mail"_s, QRect(100, 100, 400, 30));
    // The value has two layers: the outer one says that a slot state was handed to the panel, the
    // inner one is that state, where no value means a hidden slot.
    ASSERT_TRUE(pill->lastAttachSlot());
    EXPECT_EQ(*pill->lastAttachSlot(), std::optional(Slot::empty()));
    EXPECT_FALSE(launcher().attachSlot()->isHidden());
    token.reset();
    tick();
    EXPECT_EQ(*pill->lastAttachSlot(), std::nullopt);
    EXPECT_TRUE(launcher().attachSlot()->isHidden());
    token = u"jwt"_s;
    tick();
    EXPECT_EQ(*pill->lastAttachSlot(), std::optional(Slot::empty()));
    // The token is still set here, so the switch alone is enough to hide the slot; the pill itself
    // stays.
    suite->setBool(QString::fromLatin1(WyvraDataService::macImageAskKey), false);
    tick();
    EXPECT_TRUE(launcher().attachSlot()->isHidden());
}

} // namespace

namespace {

TEST_F(LauncherFixture, TheBubbleOpensBesideThePillAndADragOfEitherMovesTheOther)
{
    // The real bubble places itself on the desktop's own screen: the pill uses the same one.
    QScreen* screen = QGuiApplication::primaryScreen();
    layout = {{ScreenInfo{screen->geometry(), screen->availableGeometry()}}, 0, QPoint(10, 10)};
    const QRect visible = screen->availableGeometry();
    realBubbles = true;
    focusField(u"mail"_s, QRect(20, 20, 300, 24), FakeField{.text = u"Hello there friend"_s});
    QPointer<LauncherPanel> pillPanel = pill->launcher();
    ASSERT_TRUE(pillPanel);
    // A press without moves is a click, which opens the bubble. The layout and realBubbles have to
    // be set before this point.
    pressAndMove(QPointF(pillPanel->pos()) + QPointF(10, 10), {});
    auto* bubble = dynamic_cast<SuggestionBubblePanel*>(checks->bubble());
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->attachedPill.data(), pillPanel.data());
    // Above the pill (it stands in the bottom corner), left edges aligned as far as the screen allows.
    EXPECT_EQ(bubble->geometry().bottom() + 1 + 2, pillPanel->y());
    EXPECT_EQ(bubble->x(), std::max(visible.x() + 6, std::min(pillPanel->x(), visible.x() + visible.width() - bubble->width() - 6)));

    // The pill dragged up and left: the bubble goes along.
    pressAndMove(QPointF(pillPanel->pos()) + QPointF(10, 10), {{-10, 0}, {-100, -40}});
    EXPECT_EQ(bubble->geometry().bottom() + 1 + 2, pillPanel->y());

    // The bubble dragged by the user: the pill follows under it and its place is remembered.
    bubble->move(visible.x() + 40, visible.y() + 40);
    // The handler is called directly so that the pill's new place can be read on the next line
    // without waiting for the window system.
    bubble->handleMove();
    EXPECT_EQ(pillPanel->pos(), QPoint(visible.x() + 40, bubble->geometry().bottom() + 1 + 2));
    ASSERT_TRUE(pill->savedLauncherTopLeft());
    EXPECT_EQ(*pill->savedLauncherTopLeft(), pillPanel->pos());
    checks->closeBubble();
}

TEST_F(LauncherFixture, ABarOverAWritableSelectionKeepsThePillWithoutAField)
{
    focusField(u"mail"_s, QRect(100, 100, 400, 30));
    QPointer<LauncherPanel> first = pill->launcher();
    ASSERT_TRUE(first);
    // With the field gone, the selection bar is all that holds the pill: it survives the first
    // tick with the bar shown and closes in the second without it.
    reader.focused.reset();
    selectionBarShown = true;
    tick();
    EXPECT_EQ(pill->launcher(), first.data());
    selectionBarShown = false;
    tick();
    EXPECT_FALSE(pill->launcher());
}

} // namespace
