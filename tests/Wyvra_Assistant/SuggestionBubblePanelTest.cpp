/*
 * Drives the suggestion bubble as its owner and user would, with real Qt widgets, and checks its
 * look, its place and what it hands to its callbacks. Tests mostly get a bubble from bubbleFor,
 * which wires the callbacks into a Handed record, then set a suggestion, which also sizes and
 * places the panel, and feed in clicks, keys or mouse events. Callbacks and placement rules have
 * to be set before the step that uses them. The geometry tests measure from the primary screen's
 * available area, so the program needs a QGuiApplication with a screen.
 */
#include "Wyvra_Assistant/SuggestionBubblePanel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra::assistant;
using PrimaryAction = SuggestionBubble::PrimaryAction;

namespace {

// The available area leaves out docks and panels, and its origin need not be 0, 0. Expected places
// are therefore built from area.x() and area.y() rather than from plain numbers.
QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// What a bubble handed to its callbacks.
struct Handed {
    // The full text to write into the field: for insert and append it already includes the
    // original.
    QStringList applied;
    QStringList tones;
    QStringList copies;
    QStringList toasts;
    // Top-left corners reported after a drag by the user; placing by the panel itself must add
    // nothing here.
    QList<QPoint> moves;
    int rephrases = 0;
    int dismissals = 0;
};

// The callbacks hold a reference to handed, so it must outlive the bubble: declare it first in
// each test. The default anchor suits tests that do not look at the place.
std::shared_ptr<SuggestionBubblePanel> bubbleFor(Handed& handed, const QString& original = u"Dear team"_s,
                                                 std::optional<QRect> anchor = QRect(100, 100, 300, 24),
                                                 std::optional<QPoint> pinned = std::nullopt)
{
    auto bubble = SuggestionBubblePanel::make(original, anchor, pinned);
    bubble->onApply = [&handed](const QString& text) { handed.applied << text; };
    bubble->onTone = [&handed](const QString& tone) { handed.tones << tone; };
    bubble->onRephrase = [&handed] { ++handed.rephrases; };
    bubble->onDismiss = [&handed] { ++handed.dismissals; };
    bubble->onUserMove = [&handed](QPoint topLeft) { handed.moves << topLeft; };
    // Copying and its notice go into the record instead of out of the test, so both can be
    // compared afterwards.
    bubble->copyText = [&handed](const QString& text) { handed.copies << text; };
    bubble->toast = [&handed](const QString& text) { handed.toasts << text; };
    return bubble;
}

TEST(SuggestionBubblePanelTest, WidthFollowsTheSuggestionsLengthAndNeverPasses560)
{
    // The steps lie at 80 and 200 characters: 79 still gives 320, 80 gives 400, 199 stays at 400
    // and 200 gives 480. Beyond that more text adds no width.
    const std::pair<qsizetype, int> widths[] = {{0, 320}, {79, 320}, {80, 400}, {199, 400}, {200, 480}, {5000, 480}};
    for (const auto& [characters, width] : widths) {
        EXPECT_EQ(SuggestionBubblePanel::widthFor(characters), width) << characters;
        Handed handed;
        auto bubble = bubbleFor(handed);
        bubble->setSuggestion(QString(characters, u'a'));
        // Only a lower bound, because widthFor gives the base width and a wide row of buttons may
        // push the panel past it. The button texts depend on the font, so the exact width can
        // differ between machines.
        EXPECT_GE(bubble->stackWidth(), width) << characters;
        EXPECT_LE(bubble->stackWidth(), 560);
        EXPECT_EQ(bubble->width(), bubble->stackWidth());
    }
    // An actions row wider than the base widens the panel.
    Handed handed;
    auto bubble = bubbleFor(handed);
    bubble->setSuggestion(u"Short"_s);
    bubble->configure(PrimaryAction::insert, true, true, u"A title"_s);
    // The 24 is the room the panel adds to the row's own width. The sum is cut at 560, so a very
    // wide row cannot push the panel further.
    EXPECT_GE(bubble->stackWidth(), std::min(560, bubble->actionsRow()->sizeHint().width() + 24));
    // Characters are what the user sees: 79 family emoji are 79 characters, not 553 units.
    bubble->setSuggestion(QString(79, u'x').replace(u'x', u"👨‍👩‍👧"_s));
    // The base for 79 characters is 320. Counting UTF-16 units instead would pass 200 and give a
    // base of 480.
    EXPECT_EQ(bubble->stackWidth(), std::max(320, std::min(560, bubble->actionsRow()->sizeHint().width() + 24)));
}

TEST(SuggestionBubblePanelTest, TextAreaIs20ForNothingAndScrollsPast240)
{
    Handed handed;
    auto bubble = bubbleFor(handed);
    bubble->setSuggestion(QString());
    EXPECT_EQ(bubble->textHeight(), 20);
    // Each run of five letters becomes "word ", which makes 1200 words. The spaces give the view
    // places to wrap, and the text is far taller than the limit.
    bubble->setSuggestion(QString(6000, u'w').replace(u"wwwww"_s, u"word "_s));
    EXPECT_EQ(bubble->textHeight(), 240);
    // The view itself gets the limited height, so the rest of the text is reached by its scroll
    // bar rather than by a taller bubble.
    EXPECT_EQ(bubble->textView()->height(), 240);
    EXPECT_EQ(bubble->textView()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // Shown, not editable and not selectable.
    EXPECT_EQ(bubble->textView()->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_TRUE(bubble->textView()->isReadOnly());
}

TEST(SuggestionBubblePanelTest, VersionsAreCollectedOnceAndStepped)
{
    Handed handed;
    auto bubble = bubbleFor(handed);
    bubble->addVersion(u"First"_s, u"Formal"_s);
    ASSERT_EQ(bubble->versions().size(), 1);
    EXPECT_EQ(bubble->versions()[0].first, u"Suggestion"_s);   // the first label is always this
    // isHidden reads the widget's own state. isVisible would be false for every child here,
    // because the bubble itself is not shown. With a single version there is nothing to step to,
    // so the arrows and the counter are hidden.
    EXPECT_TRUE(bubble->versionNavButtons()[0]->isHidden());
    EXPECT_TRUE(bubble->versionLabel()->isHidden());

    bubble->addVersion(u"Second"_s, u"Rephrased"_s);
    bubble->addVersion(u"Third"_s, u"Formal"_s);
    EXPECT_EQ(bubble->versionLabel()->text(), u"3/3 · Formal"_s);
    bubble->addVersion(u"First"_s, u"Casual"_s);   // equal text: selected, nothing added
    EXPECT_EQ(bubble->versions().size(), 3);
    EXPECT_EQ(bubble->versionIndex(), 0);
    EXPECT_EQ(bubble->currentSuggestion(), u"First"_s);
    // The version found again keeps the label it was first given; "Casual" is dropped along with
    // the repeated text.
    EXPECT_EQ(bubble->versionLabel()->text(), u"1/3 · Suggestion"_s);
    EXPECT_FALSE(bubble->versionNavButtons()[0]->isEnabled());
    EXPECT_TRUE(bubble->versionNavButtons()[1]->isEnabled());

    // Busy and back: the arrow at the end stays off.
    bubble->setBusy(true, u"Rephrasing…"_s);
    EXPECT_FALSE(bubble->versionNavButtons()[1]->isEnabled());
    EXPECT_FALSE(bubble->primaryButton()->isEnabled());
    // Dismiss stays on while busy, so the user can leave without waiting for the answer.
    EXPECT_TRUE(bubble->dismissButton()->isEnabled());
    EXPECT_FALSE(bubble->statusRow()->isHidden());
    bubble->setBusy(false);
    EXPECT_FALSE(bubble->versionNavButtons()[0]->isEnabled());
    EXPECT_TRUE(bubble->versionNavButtons()[1]->isEnabled());

    bubble->showPreviousVersion();   // at the start: nothing
    EXPECT_EQ(bubble->versionIndex(), 0);
    // Three steps from index 0 with three versions: the first two reach index 2 and the third does
    // nothing, so stepping does not wrap round.
    bubble->showNextVersion();
    bubble->showNextVersion();
    bubble->showNextVersion();
    EXPECT_EQ(bubble->versionIndex(), 2);
    EXPECT_EQ(bubble->currentSuggestion(), u"Third"_s);
    // setSuggestion replaces the version shown, keeping its label.
    bubble->setSuggestion(u"Third, again"_s);
    EXPECT_EQ(bubble->versions()[2], std::pair(u"Formal"_s, u"Third, again"_s));
}

TEST(SuggestionBubblePanelTest, ThinkingStatusAndErrors)
{
    Handed handed;
    auto bubble = bubbleFor(handed);
    // While thinking there is no text to show or apply, so the quote and the actions are hidden
    // and only the status with its spinner remains.
    bubble->showThinking(u"Fixing…"_s);
    EXPECT_TRUE(bubble->isThinking());
    EXPECT_TRUE(bubble->quoteBlock()->isHidden());
    EXPECT_TRUE(bubble->actionsRow()->isHidden());
    EXPECT_EQ(bubble->statusLabel()->text(), u"Fixing…"_s);
    EXPECT_TRUE(bubble->spinner()->isRunning());
    bubble->setBusy(false);   // still thinking: the spinner goes on
    EXPECT_TRUE(bubble->spinner()->isRunning());

    // The second argument marks an error. It ends the thinking state and stops the spinner, and
    // the label turns red.
    bubble->setStatus(u"Can't reach Wyvra right now."_s, true);
    EXPECT_FALSE(bubble->isThinking());
    EXPECT_FALSE(bubble->spinner()->isRunning());
    // Compares the style sheet as text, so writing the same colour in another notation would fail
    // here.
    EXPECT_TRUE(bubble->statusLabel()->styleSheet().contains(u"rgb(255, 59, 48)"_s));
    EXPECT_TRUE(bubble->quoteBlock()->isHidden());   // what was shown stays

    bubble->setSuggestion(u"Dear team,"_s);
    // A suggestion clears the error and brings the quote block back; no separate call is needed to
    // leave the failed state.
    EXPECT_TRUE(bubble->statusRow()->isHidden());
    EXPECT_FALSE(bubble->quoteBlock()->isHidden());
    EXPECT_EQ(bubble->textView()->toPlainText(), u"Dear team,"_s);
    // No text at all hides the row, unlike a status with words in it.
    bubble->setStatusText(std::nullopt, false);
    EXPECT_TRUE(bubble->statusRow()->isHidden());
}

TEST(SuggestionBubblePanelTest, ConfigureNamesThePrimaryButtonAndItsCompanions)
{
    struct Case {
        PrimaryAction primary;
        bool showTransforms;
        bool showCopy;
        QString title;
        bool copyShown;
    };
    // copyShown differs from showCopy in the copy row: the primary button already copies there, so
    // a second copy button would repeat it. Insert and append share one title though they join the
    // text differently.
    const Case cases[] = {
        {PrimaryAction::apply, true, true, u"Apply"_s, true},
        {PrimaryAction::insert, false, true, u"Insert"_s, true},
        {PrimaryAction::append, false, true, u"Insert"_s, true},
        {PrimaryAction::copy, false, true, u"Copy"_s, false},
        {PrimaryAction::apply, true, false, u"Apply"_s, false},
    };
    for (const Case& c : cases) {
        Handed handed;
        auto bubble = bubbleFor(handed);
        bubble->configure(c.primary, c.showTransforms, c.showCopy, u"Casual tone"_s);
        EXPECT_EQ(bubble->primaryButton()->text(), c.title);
        EXPECT_EQ(bubble->primaryAction(), c.primary);
        EXPECT_EQ(!bubble->copyButton()->isHidden(), c.copyShown) << c.title.toStdString();
        for (QPushButton* button : bubble->transformButtons())
            EXPECT_EQ(!button->isHidden(), c.showTransforms);
        EXPECT_EQ(bubble->headerTitle()->text(), u"Casual tone"_s);
    }
    Handed handed;
    EXPECT_EQ(bubbleFor(handed)->headerTitle()->text(), u"Wyvra suggests"_s);   // never configured
}

TEST(SuggestionBubblePanelTest, PrimaryActionHandsOverTheTextToWrite)
{
    Handed handed;
    auto bubble = bubbleFor(handed, u"Dear team"_s);
    bubble->setSuggestion(u"Thanks"_s);
    // Nothing was configured yet, so the primary action is still apply and hands over the
    // suggestion alone.
    bubble->performPrimaryAction();
    bubble->configure(PrimaryAction::insert, false, true, std::nullopt);
    bubble->performPrimaryAction();
    bubble->configure(PrimaryAction::append, false, true, std::nullopt);
    bubble->performPrimaryAction();
    // Apply replaces the original, insert puts a blank line between the two, and append continues
    // the same line with one space.
    EXPECT_EQ(handed.applied, (QStringList{u"Thanks"_s, u"Dear team\n\nThanks"_s, u"Dear team Thanks"_s}));
    bubble->configure(PrimaryAction::copy, false, true, std::nullopt);
    bubble->performPrimaryAction();
    // Copy does not reach onApply: the count stays at three, and the plain suggestion goes to
    // copyText without the original.
    EXPECT_EQ(handed.applied.size(), 3);
    EXPECT_EQ(handed.copies, QStringList{u"Thanks"_s});
    EXPECT_EQ(handed.toasts, QStringList{u"Copied ✓"_s});
    // The single dismissal belongs to the copy. After the three writes the bubble leaves closing
    // to its owner.
    EXPECT_EQ(handed.dismissals, 1);
}

TEST(SuggestionBubblePanelTest, JoinForAppendKeepsOnlyTheNewPart)
{
    // An addition that repeats the original is not doubled, and no space is put before punctuation
    // or a line break, or after an existing space. In the last row the original is matched without
    // its outer spaces: "padded" is taken off "padded more", and "more" follows the original,
    // whose two trailing spaces are kept.
    const std::tuple<QString, QString, QString> cases[] = {
        {u"I went home"_s, u"I went home and slept."_s, u"I went home and slept."_s},
        {u"Hi"_s, u", thanks"_s, u"Hi, thanks"_s},
        {u"Hello "_s, u"world"_s, u"Hello world"_s},
        {u"Hello"_s, u"   \t "_s, u"Hello"_s},
        {u"Hello"_s, u"\nNext line"_s, u"Hello\nNext line"_s},
        {QString(), u"Start"_s, u"Start"_s},
        {u"Wait"_s, u"! Really"_s, u"Wait! Really"_s},
        {u"  padded  "_s, u"padded more"_s, u"  padded  more"_s},
    };
    for (const auto& [original, addition, joined] : cases)
        EXPECT_EQ(SuggestionBubblePanel::joinForAppend(original, addition), joined) << original.toStdString() << "|" << addition.toStdString();
}

TEST(SuggestionBubblePanelTest, PlacedUnderTheAnchorOrAboveItNearTheBottom)
{
    const QRect area = screenArea();
    Handed handed;
    // Room below: 8 under the anchor, left edges aligned.
    const QRect high(area.x() + 50, area.y() + 40, 200, 20);
    auto below = bubbleFor(handed, u"a"_s, high);
    below->setSuggestion(u"Fine"_s);
    // Measured from the area's corner, the anchor spans 40 to 60, so the bubble starts at 68. The
    // sum uses y and height because QRect::bottom() is one less than their sum.
    EXPECT_EQ(below->geometry().topLeft(), QPoint(high.x(), high.y() + high.height() + 8));

    // Near the bottom: 8 above the anchor's top.
    const QRect low(area.x() + 50, area.y() + area.height() - 30, 200, 20);
    auto above = bubbleFor(handed, u"a"_s, low);
    above->setSuggestion(u"Fine"_s);
    // Only 10 pixels remain under this anchor, so the bubble is turned upwards and its lower edge
    // ends 8 above the anchor.
    EXPECT_EQ(above->geometry().y(), low.y() - 8 - above->height());

    // Near the right edge: 4 inside it.
    const QRect right(area.x() + area.width() - 20, area.y() + 40, 10, 20);
    auto clamped = bubbleFor(handed, u"a"_s, right);
    clamped->setSuggestion(u"Fine"_s);
    // The anchor starts 20 from the right edge, where the bubble does not fit, so it is shifted
    // left and no longer lines up with the anchor. right() is the last pixel inside, hence the 1.
    EXPECT_EQ(clamped->geometry().right() + 1, area.x() + area.width() - 4);

    // Pinned: hangs from the pinned corner, only kept 4 inside the area.
    auto pinned = bubbleFor(handed, u"a"_s, low, QPoint(area.x() + 30, area.y() + 60));
    pinned->setSuggestion(u"Fine"_s);
    EXPECT_EQ(pinned->geometry().topLeft(), QPoint(area.x() + 30, area.y() + 60));
    auto pinnedOff = bubbleFor(handed, u"a"_s, low, QPoint(area.x() - 100, area.y() + area.height() - 10));
    pinnedOff->setSuggestion(u"Fine"_s);
    // The pinned corner is 100 too far left and only 10 above the lower edge. Both directions are
    // corrected separately, and the bubble ends 4 inside the left and the lower edge.
    EXPECT_EQ(pinnedOff->geometry().topLeft(), QPoint(area.x() + 4, area.y() + area.height() - pinnedOff->height() - 4));
    EXPECT_TRUE(handed.moves.isEmpty());   // placing is never a move of the user's
}

TEST(SuggestionBubblePanelTest, ItGoesAboveAFrameItMayNotCoverAndStaysHiddenWithoutAPlace)
{
    const QRect area = screenArea();
    const QRect anchor(area.x() + 50, area.y() + 300, 200, 20);
    struct Case {
        const char* name;
        bool belowAllowed;
        bool aboveAllowed;
        bool shown;
        bool above;
    };
    const Case cases[] = {
        {"below is free", true, true, true, false},
        {"a field it may not cover below", false, true, true, true},
        {"no free place", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handed handed;
        auto bubble = SuggestionBubblePanel::make(u"a"_s, anchor, std::nullopt);
        // Asked about a candidate frame, which lies below when its y is greater than the anchor's.
        // It has to be set before setSuggestion, because that call already picks the place.
        bubble->mayCover = [&](QRect frame) { return frame.y() > anchor.y() ? c.belowAllowed : c.aboveAllowed; };
        bubble->setSuggestion(u"Fine"_s);
        bubble->show();
        // With both places refused, show() leaves the bubble hidden rather than covering something
        // it may not.
        EXPECT_EQ(bubble->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(bubble->geometry().y(), c.above ? anchor.y() - 8 - bubble->height() : anchor.y() + anchor.height() + 8);
        }
    }
}

TEST(SuggestionBubblePanelTest, DraggingPinsTheBubbleOrMovesTheAttachedPill)
{
    Handed handed;
    auto bubble = bubbleFor(handed);
    bubble->setSuggestion(u"Fine"_s);
    // The panel's own layout must not count as a drag, or each new suggestion would pin the
    // bubble.
    bubble->relayout();
    EXPECT_TRUE(handed.moves.isEmpty());
    // Stands in for the user's drag; handleMove then turns the new position into one report and a
    // pin.
    bubble->move(bubble->pos() + QPoint(30, 40));
    bubble->handleMove();
    ASSERT_EQ(handed.moves.size(), 1);
    EXPECT_EQ(handed.moves[0], bubble->geometry().topLeft());
    EXPECT_EQ(bubble->pinnedTopLeft(), bubble->geometry().topLeft());

    // With a visible pill the pill follows and reports its corner; nothing is pinned.
    QWidget pill(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    pill.setGeometry(200, 300, 120, 30);
    pill.show();
    bubble->attachedPill = &pill;
    QList<QRect> followed;
    QList<QPoint> pillMoves;
    // Plays the owner's part by putting the pill 2 under the bubble's new frame.
    bubble->followPill = [&](QRect frame) {
        followed << frame;
        pill.move(frame.x(), frame.y() + frame.height() + 2);
    };
    bubble->onAttachedPillMove = [&](QPoint topLeft) { pillMoves << topLeft; };
    const auto pinnedBefore = bubble->pinnedTopLeft();
    bubble->move(bubble->pos() + QPoint(10, 10));
    bubble->handleMove();
    ASSERT_EQ(followed.size(), 1);
    EXPECT_EQ(followed[0], bubble->geometry());
    // The corner is read after followPill has run, so the report carries the pill's new place.
    // Reporting first would hand over the old one.
    EXPECT_EQ(pillMoves, QList<QPoint>{pill.geometry().topLeft()});
    EXPECT_EQ(bubble->pinnedTopLeft(), pinnedBefore);
    EXPECT_EQ(handed.moves.size(), 1);

    // Beside a visible pill the bubble sits just above it when there is room.
    pill.move(300, 500);
    bubble->relayout();
    // The pin from the first drag is still set, yet the visible pill decides the place: left edges
    // meet at 300, and the bubble ends 2 above the pill's top at 500.
    EXPECT_EQ(bubble->geometry().x(), 300);
    EXPECT_EQ(bubble->geometry().bottom() + 1, 500 - 2);
}

TEST(SuggestionBubblePanelTest, ToneChipsRephraseAndDismiss)
{
    Handed handed;
    auto bubble = bubbleFor(handed);
    bubble->setSuggestion(u"Fine"_s);
    QStringList chips;
    for (QPushButton* chip : bubble->toneChips())
        chips << chip->text();
    EXPECT_EQ(chips, (QStringList{u"Formal"_s, u"Friendly"_s, u"Professional"_s, u"Casual"_s, u"Confident"_s}));
    EXPECT_TRUE(bubble->tonesBox()->isHidden());
    bubble->toneToggleTapped();
    EXPECT_FALSE(bubble->tonesBox()->isHidden());
    // The third chip reads "Professional" but hands over "professional": the title is lower-cased
    // before it reaches onTone. Choosing a tone also closes the box.
    bubble->toneChips()[2]->click();
    EXPECT_EQ(handed.tones, QStringList{u"professional"_s});
    EXPECT_TRUE(bubble->tonesBox()->isHidden());
    bubble->toneToggleTapped();
    bubble->rephraseTapped();
    // Rephrasing closes the open tone box as well, so it does not stay open beside the new
    // request.
    EXPECT_TRUE(bubble->tonesBox()->isHidden());
    EXPECT_EQ(handed.rephrases, 1);
    bubble->dismissButton()->click();
    EXPECT_EQ(handed.dismissals, 1);
    // Callbacks unset: the controls do only the panel's own steps.
    auto bare = SuggestionBubblePanel::make(u"a"_s, QRect(10, 10, 10, 10), std::nullopt);
    bare->copyText = [](const QString&) {};
    bare->setSuggestion(u"b"_s);
    // No expectations follow: these calls pass when unset callbacks are skipped instead of called.
    bare->performPrimaryAction();
    bare->rephraseTapped();
    bare->toneChosen(u"Casual"_s);
    bare->dismissTapped();
    bare->copySuggestion();
}

TEST(SuggestionBubblePanelTest, KeysWorkItWhenItHasTheKeyboard)
{
    Handed handed;
    auto bubble = bubbleFor(handed);
    // The key goes straight to the bubble and is handled before sendEvent returns, so neither
    // keyboard focus nor a running event loop is needed.
    const auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(bubble.get(), &event);
    };
    bubble->showThinking(u"Fixing…"_s);
    press(Qt::Key_Return);   // nothing to apply yet
    EXPECT_TRUE(handed.applied.isEmpty());
    bubble->setSuggestion(u"One"_s);
    bubble->addVersion(u"Two"_s, u"Formal"_s);
    // addVersion selected "Two" at index 1, so Left goes back to "One". The next Left finds no
    // earlier version and stays at index 0.
    press(Qt::Key_Left);
    EXPECT_EQ(bubble->currentSuggestion(), u"One"_s);
    press(Qt::Key_Left);
    EXPECT_EQ(bubble->versionIndex(), 0);
    press(Qt::Key_Right);
    EXPECT_EQ(bubble->currentSuggestion(), u"Two"_s);
    bubble->setBusy(true, u"Rephrasing…"_s);
    press(Qt::Key_Enter);   // busy: the buttons are off, and so is Enter
    EXPECT_TRUE(handed.applied.isEmpty());
    bubble->setBusy(false);
    press(Qt::Key_Return);
    EXPECT_EQ(handed.applied, QStringList{u"Two"_s});
    press(Qt::Key_Escape);
    EXPECT_EQ(handed.dismissals, 1);
}

// The bubble may be dropped by the engine from inside its own callback.
TEST(SuggestionBubblePanelTest, TheOwnerMayDropItFromInsideACallback)
{
    // The only shared owner in the test. onDismiss resets it while the button's click is still
    // running, so the panel and the callback have to last until that click has finished.
    std::shared_ptr<SuggestionBubble> held = SuggestionBubblePanel::make(u"a"_s, QRect(10, 10, 10, 10), std::nullopt);
    // A plain pointer adds no owner; a second shared pointer would keep the panel alive and hide
    // the case being tested. It must not be used after the click.
    auto* panel = static_cast<SuggestionBubblePanel*>(held.get());
    panel->setSuggestion(u"b"_s);
    held->onDismiss = [&held] { held.reset(); };
    panel->dismissButton()->click();
    EXPECT_EQ(held, nullptr);
}

} // namespace

namespace {

// A bubble opened thinking beside a pill in the screen's bottom-right corner, then grown by its
// answer: it is placed again, above the pill and inside the screen, never left where the small
// one stood.
TEST(SuggestionBubblePanelTest, AGrowingBubbleBesideThePillIsPlacedAgain)
{
    const QRect area = screenArea();
    QWidget pill(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    // The pill ends 6 from the right edge and 20 from the lower one. A bubble 400 wide that
    // started at the pill's left edge would leave the screen, so it has to move left as well as
    // up.
    pill.setGeometry(area.x() + area.width() - 188, area.y() + area.height() - 56, 182, 36);
    pill.show();
    Handed handed;
    auto bubble = bubbleFor(handed);
    bubble->attachedPill = &pill;
    bubble->showThinking(u"Checking…"_s);
    bubble->show();
    bubble->setSuggestion(QString(150, u'w'));
    const QRect frame = bubble->geometry();
    EXPECT_EQ(frame.width(), 400);
    // The answer makes the bubble wider and possibly taller, so its top must be worked out again
    // from the new height to keep the gap of 2.
    EXPECT_EQ(frame.bottom() + 1, pill.y() - 2);
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

} // namespace

namespace {

// Besides its header, the bubble is dragged by its background: a press on the text block moves it
// and pins it, while its buttons keep their clicks.
TEST(SuggestionBubblePanelTest, ItsBackgroundDragsItAndItsButtonsStillClick)
{
    Handed handed;
    auto bubble = bubbleFor(handed);
    bubble->setSuggestion(u"Dear team, thanks."_s);
    bubble->show();
    // Lets the pending show and layout events run before positions are read from the widgets.
    QCoreApplication::processEvents();
    QWidget* quote = bubble->quoteBlock();
    const QPoint local = quote->rect().center();
    const QPoint press = quote->mapToGlobal(local);
    const QPoint start = bubble->pos();
    QMouseEvent down(QEvent::MouseButtonPress, local, press, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quote, &down);
    // A move event names no button of its own and lists the held one separately. The local point
    // stays the same because the bubble follows the pointer; only the global point shifts by 40,
    // 30.
    QMouseEvent drag(QEvent::MouseMove, local, press + QPoint(40, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quote, &drag);
    QMouseEvent up(QEvent::MouseButtonRelease, local, press + QPoint(40, 30), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quote, &up);
    EXPECT_EQ(bubble->pos(), start + QPoint(40, 30));
    // The whole gesture of press, move and release gives one report, with the final corner.
    ASSERT_EQ(handed.moves.size(), 1);
    EXPECT_EQ(handed.moves[0], bubble->pos());
    EXPECT_EQ(bubble->pinnedTopLeft(), bubble->pos());

    // The same drag handling must let a plain button click through, even after the bubble was
    // moved.
    bubble->primaryButton()->click();
    EXPECT_EQ(handed.applied, QStringList{u"Dear team, thanks."_s});
}

} // namespace
