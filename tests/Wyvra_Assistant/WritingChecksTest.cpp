/*
 * Checks what WritingChecks makes of the text that the engine hands it: underlines, the popover
 * with fixes, the bubble with suggestions, and the writing back into the field. Fake panels record
 * what would be shown, and AI requests are kept in a list until the test answers them through
 * their completion, so the order of typing, answers and clicks is in the test's hands. The checks
 * and the engine are wired in both directions, first the hooks and then the engine itself. Most
 * cases type a text, advance the manual clock past the tick and the pass, and look at panels,
 * toasts and the field. A last group sends requests through the real client to a backend on the
 * loopback, where waiting is done in real time.
 */
#include "Wyvra_Assistant/WritingChecks.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"
#include "tests/Wyvra_Assistant/HelperChecksFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"

#include "WyvraTestPaths.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::FakeField;
using wyvra::testing::CompletionCall;
using wyvra::testing::RecordingBubble;
using wyvra::testing::ShownPopover;

namespace {

// Adds the panels, the checks and the engine to the shared helper fixture. What the panels record
// is held by shared pointers, so a test can still look at a popover or bubble after the checks
// have closed it.
struct ChecksFixture : wyvra::testing::HelperChecksFixture {
    // Counts panels created, not panels visible. This is how a test tells an underline that was
    // moved or hidden from one that was built anew.
    int underlinesMade = 0;
    QList<std::shared_ptr<ShownPopover>> popovers;
    QList<std::shared_ptr<RecordingBubble>> bubbles;
    // Read through a lambda at each use, so a test may fill it after the set-up has run.
    QSet<QString> neverFlag;
    // Requests go to the helper's own client (a fake backend behind it) instead of the list above.
    bool throughTheClient = false;
    std::shared_ptr<WritingChecks> checks;
    std::shared_ptr<WritingCheckEngine> engine;

    void SetUp() override
    {
        HelperChecksFixture::SetUp();
        PanelFactory panels = recordingPanels();
        panels.makeUnderline = [this](TextRange) { return std::make_unique<wyvra::testing::RecordingUnderline>(&underlinesMade); };
        panels.makePopover = [this](const QStringList& suggestions, QRect anchor, std::function<void(QString)> onSelect) {
            // The record is shared between the list and the panel, so the test sees the panel
            // close and can call its selection callback as a click would.
            auto shown = std::make_shared<ShownPopover>(ShownPopover{suggestions, anchor, std::move(onSelect)});
            popovers << shown;
            return std::make_unique<wyvra::testing::RecordingPopover>(shown);
        };
        panels.makeBubble = [this](const QString& original, std::optional<QRect>, std::optional<QPoint>) {
            auto bubble = std::make_shared<RecordingBubble>(original);
            bubbles << bubble;
            return bubble;
        };
        // Nothing answers a request by itself here. The completion is stored with it, and the test
        // calls it later, or out of order, to play the answer.
        checks = makeChecks(panels, [this] { return neverFlag; },
                            [this](const QString& type, const QString& prompt, bool personal, AIClient::TextCompletion done) {
                                if (throughTheClient)
                                    AIClient::complete(type, prompt, personal, {}, std::move(done));
                                else
                                    requests.append({type, prompt, personal, std::move(done)});
                            });
        EngineHooks hooks;
        // The hooks must be filled before they are moved into the engine, and the engine can be
        // attached only once it exists. Hence the three steps in this order.
        checks->install(hooks);
        engine = WritingCheckEngine::make(EngineParts{shared, ax, scheduler, trust, {}, {}, [] { return false; }}, std::move(hooks));
        checks->attach(engine);
    }

    void useDirectMode()
    {
        suite->setBool(QString::fromLatin1(WyvraDataService::directSuggestsKey), true);
        standard->setBool(QString::fromLatin1(HelperSharedState::consentKey), true);
    }
    // Focuses a field with the text and lets the tick and the check pass run.
    Element typeIn(const QString& text, FakeField field = {})
    {
        // The caret goes to the end, counted in code points, so a last word without a space behind
        // it counts as still being typed.
        field.text = text;
        field.caret = int(text.toUcs4().size());
        const Element element = reader.focus(u"notes"_s, field);
        // A test may type several times; the engine is started the first time and left running
        // after that.
        if (engine->state() != WritingCheckEngine::State::running)
            engine->start();
        // At most 0.45 s until the next tick and 0.12 s for the pass; the other 0.2 s is slack,
        // since the ticks do not line up with these calls.
        scheduler.advance(0.45 + 0.12 + 0.2);
        return element;
    }
    // Changes the text of the field that is already there and keeps its element, extents and
    // caret, as opposed to typeIn, which focuses a field made anew.
    void retype(const QString& text)
    {
        reader.fields[u"notes"_s].text = text;
        scheduler.advance(0.45 + 0.12 + 0.2);
    }
    // Cuts the words out of the text the checks hold, not out of the field, and skips hidden
    // panels. With no active text the result is empty or holds empty words.
    QStringList underlinedWords() const
    {
        QStringList out;
        const QString text = checks->activeText().value_or(QString());
        for (const auto& panel : checks->panels())
            if (panel->isVisible())
                out << text.mid(panel->range.location, panel->range.length);
        return out;
    }
    // Gives the first panel on the word, hidden ones included, so a test can ask whether it is
    // visible. The panel belongs to the checks, and the reference must not be kept over a rebuild.
    UnderlinePanel& panelOf(const QString& word) const
    {
        const QString text = checks->activeText().value_or(QString());
        for (const auto& panel : checks->panels())
            if (text.mid(panel->range.location, panel->range.length) == word)
                return *panel;
        throw std::runtime_error("no underline");
    }
    // A single left click without modifiers, pressed and released on the same point. Nothing opens
    // yet: the caller has to advance the clock past the double-click interval.
    void click(QPoint at)
    {
        checks->handleGlobalMouseDown({GlobalClick::Button::left, at, 1, false});
        checks->handleGlobalMouseUp({GlobalClick::Button::left, at, 1, false});
    }
};

TEST_F(ChecksFixture, TheCheckPassUnderlinesMisspeltWordsAtTheirBoundsButNotTheWordBeingTyped)
{
    neverFlag = {u"yaar"_s};
    typeIn(u"teh cat sat on teh mat wrold"_s);
    // The last word is still being typed.
    EXPECT_EQ(underlinedWords(), (QStringList{u"teh"_s, u"teh"_s}));
    // The fake bus puts characters 8 pixels apart from the field's left edge (100, 200).
    EXPECT_EQ(panelOf(u"teh"_s).frame(), QRect(100 - 1, 200 - 1, 24 + 3, 18 + 2));
    // The space ends the last word, which is then checked like the others.
    retype(u"teh cat sat on teh mat wrold "_s);
    EXPECT_EQ(underlinedWords(), (QStringList{u"teh"_s, u"teh"_s, u"wrold"_s}));
    // Links, file names and exempted words are never flagged.
    retype(u"Yaar report.pdf www.exampel.com ok "_s);
    // "Yaar" is skipped although the exempted word is stored as "yaar", so upper and lower case do
    // not matter there. "ok" is the one word of this line that gets an underline.
    EXPECT_EQ(underlinedWords(), QStringList{u"ok"_s});
}

TEST_F(ChecksFixture, UnchangedRangesAreNotRebuiltAndEmptyOnesClearEverything)
{
    const Element notes = typeIn(u"teh cat "_s);
    EXPECT_EQ(underlinesMade, 1);
    // Two equal ranges give another signature than the single one before, so the panels are
    // rebuilt, but the duplicate is dropped and one panel remains.
    checks->renderHighlights({{0, 3}, {0, 3}}, notes, u"teh cat "_s);
    EXPECT_EQ(underlinesMade, 2) << "a new signature rebuilds; the same range twice gives one panel";
    EXPECT_EQ(checks->panels().size(), 1u);
    // The ranges are the same as before, so the panel is kept and just the text behind it is
    // replaced. A later click must read the new text.
    checks->renderHighlights({{0, 3}, {0, 3}}, notes, u"teh dog "_s);
    EXPECT_EQ(underlinesMade, 2);
    EXPECT_EQ(checks->activeText(), u"teh dog "_s);
    // Having no ranges is more than having no panels: the element and the signature are dropped
    // too, so the same ranges would be drawn afresh next time.
    checks->renderHighlights({}, notes, u"the dog "_s);
    EXPECT_TRUE(checks->panels().empty());
    EXPECT_FALSE(checks->activeElement());
    EXPECT_TRUE(checks->renderedSignature().isEmpty());
}

TEST(UnderlinePlacement, OnlyBoundsThatFitTheWordAndTheFieldAreUsed)
{
    const QRect field(100, 100, 300, 100);
    const struct {
        std::optional<QRect> bounds;
        // The width allowed grows with the word, 26 pixels a character: five characters give 130,
        // so 130 passes and 131 does not. One character would give 26, but short words may go up
        // to 70. The growth has an end as well: 40 characters would allow 1,040, and 601 is still
        // refused.
        qsizetype characters;
        bool shown;
    } cases[] = {
        {QRect(120, 120, 40, 18), 5, true},
        {std::nullopt, 5, false},
        {QRect(120, 120, 0, 18), 5, false},
        {QRect(120, 120, 40, 90), 5, false},     // too tall
        {QRect(120, 120, 131, 18), 5, false},    // wider than 5 × 26
        {QRect(120, 120, 130, 18), 5, true},
        {QRect(120, 120, 70, 18), 1, true},      // one character still allows 70
        {QRect(120, 120, 601, 18), 40, false},
        {QRect(120, 210, 40, 18), 5, false},     // 10 below the field
        {QRect(120, 205, 40, 18), 5, true},      // 5 below: within the slack
    };
    for (const auto& c : cases)
        EXPECT_EQ(WritingChecks::underlineFrame(c.bounds, c.characters, field).has_value(), c.shown)
            << (c.bounds ? c.bounds->height() : -1) << " " << (c.bounds ? c.bounds->width() : -1);
    // These bounds lie far outside the field used above. Without a field frame there is nothing to
    // compare them with, and the limits on size are what is left.
    EXPECT_TRUE(WritingChecks::underlineFrame(QRect(900, 900, 40, 18), 5, std::nullopt)) << "no field frame: no field test";
}

TEST_F(ChecksFixture, UnderlinesFollowTheTextAndHideWhenItScrollsAway)
{
    typeIn(u"teh cat "_s);
    auto& field = reader.fields[u"notes"_s];
    field.extents = QRect(100, 250, 300, 24);   // the window moved down 50
    // One tick is enough to move the underline, with no new check pass. The text now starts at 250
    // and the frame begins one pixel above it, at 249.
    scheduler.advance(0.45);
    EXPECT_EQ(panelOf(u"teh"_s).frame().y(), 249);
    EXPECT_TRUE(panelOf(u"teh"_s).isVisible());
    // The bus now places the text outside the field (scrolled away): hidden, kept, and back later.
    reader.fields[u"notes"_s].extents = std::nullopt;
    scheduler.advance(0.45);
    EXPECT_FALSE(panelOf(u"teh"_s).isVisible());
    reader.fields[u"notes"_s].extents = QRect(100, 200, 300, 24);
    scheduler.advance(0.45);
    EXPECT_TRUE(panelOf(u"teh"_s).isVisible());
    // Moving, hiding and showing again all used the same panel.
    EXPECT_EQ(underlinesMade, 1);
}

TEST_F(ChecksFixture, AClickOnAnUnderlineOpensThePopoverAfterTheDoubleClickInterval)
{
    typeIn(u"the dgo sat "_s);
    const QPoint on = panelOf(u"dgo"_s).frame().center();
    click(on);
    EXPECT_TRUE(popovers.isEmpty());
    // Just past the double-click interval. Until it has passed the click might be the first of
    // two, so nothing may open.
    scheduler.advance(0.41);
    ASSERT_EQ(popovers.size(), 1);
    EXPECT_EQ(popovers[0]->suggestions.value(0), u"dog"_s);
    EXPECT_EQ(popovers[0]->anchor, panelOf(u"dgo"_s).frame());

    // A second click (a double click) cancels the opening; a click elsewhere closes the popover.
    click(on);
    // The click count of 2 marks a double click, which selects a word in the program and must not
    // bring up a popover over it. The open popover is closed as well.
    checks->handleGlobalMouseDown({GlobalClick::Button::left, on, 2, false});
    EXPECT_FALSE(popovers[0]->open);
    scheduler.advance(1);
    EXPECT_EQ(popovers.size(), 1);
    // Modifiers, the right button or a drag never open it.
    checks->handleGlobalMouseDown({GlobalClick::Button::left, on, 1, true});
    checks->handleGlobalMouseUp({GlobalClick::Button::left, on, 1, true});
    checks->handleGlobalMouseDown({GlobalClick::Button::left, on, 1, false});
    // Released three pixels away in both directions, which counts as a drag and not as a click.
    checks->handleGlobalMouseUp({GlobalClick::Button::left, on + QPoint(3, 3), 1, false});
    scheduler.advance(1);
    EXPECT_EQ(popovers.size(), 1);
}

TEST_F(ChecksFixture, ThePopoverListsTheGrammarFixFirstThenGuessesOnceEachAtMostFive)
{
    const Element notes = typeIn(u"the dgo sat "_s);
    // The grammar state also turns "dgo" into "dog", the same word the spelling guesses offer, so
    // the list has to merge the two.
    checks->setGrammarState(u"the dgo sat"_s, u"the dog sat"_s, u"the dgo sat "_s, notes);
    // Called directly, so there is no click and no interval to wait for. The range {4, 3} is where
    // "dgo" stands in "the dgo sat ".
    checks->showFixPopover(u"dgo"_s, {4, 3}, QRect(10, 10, 20, 18));
    ASSERT_EQ(popovers.size(), 1);
    EXPECT_EQ(popovers[0]->suggestions.count(u"dog"_s), 1);
    EXPECT_EQ(popovers[0]->suggestions.first(), u"dog"_s);
    EXPECT_LE(popovers[0]->suggestions.size(), 5);
    checks->showFixPopover(u"xyzzy"_s, {4, 3}, QRect(10, 10, 20, 18));
    EXPECT_FALSE(popovers[0]->open) << "one popover at a time";
}

TEST(PopoverPlacement, BelowTheWordAboveItNearTheBottomAndInsideTheScreen)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize size(190, 100);
    // Below the word with a gap of 6: 100 + 18 + 6 = 124.
    EXPECT_EQ(placeBesideAnchor(QRect(100, 100, 40, 18), size, screen), QPoint(100, 124));
    // Below would start at 750 + 18 + 6 = 774 and end at 874, past the 800 of the screen. So the
    // panel goes above, at 750 - 100 - 6 = 644.
    EXPECT_EQ(placeBesideAnchor(QRect(100, 750, 40, 18), size, screen), QPoint(100, 644));
    EXPECT_EQ(placeBesideAnchor(QRect(950, 100, 40, 18), size, screen), QPoint(1000 - 190 - 4, 124));
    // Fitting the right edge would give 1000 - 1200 - 4 = -204. The left margin of 4 wins, so the
    // start of a panel that is too wide stays visible.
    EXPECT_EQ(placeBesideAnchor(QRect(50, 100, 40, 18), QSize(1200, 100), screen), QPoint(4, 124));
    EXPECT_EQ(placeBesideAnchor(QRect(50, 100, 40, 18), size, std::nullopt), QPoint(50, 124));
}

TEST_F(ChecksFixture, TheClickedWordIsReadWhenTheClickComes)
{
    // Same place, same length, another word: the signature is unchanged and the panel stays.
    typeIn(u"the dgo sat "_s);
    // The misspelt word again covers {4, 3}, so no panel is built. Had the panel kept its word
    // from the first text, the popover would offer "dog" and the fix would write it over "cta".
    retype(u"the cta sat "_s);
    EXPECT_EQ(underlinesMade, 1);
    click(panelOf(u"cta"_s).frame().center());
    scheduler.advance(0.5);
    ASSERT_EQ(popovers.size(), 1);
    EXPECT_TRUE(popovers[0]->suggestions.contains(u"cat"_s)) << popovers[0]->suggestions.join(u',').toStdString();
    EXPECT_FALSE(popovers[0]->suggestions.contains(u"dog"_s));
    popovers[0]->onSelect(u"cat"_s);
    EXPECT_EQ(reader.fields[u"notes"_s].text, u"the cat sat "_s);
}

TEST_F(ChecksFixture, ChoosingAFixWritesItAndOnlyAConfirmedWholeTextFixSaysFixed)
{
    // A word fix that lands is silent.
    Element notes = typeIn(u"the dgo sat "_s);
    // Without a click there is no frame to anchor to, and an empty rectangle does for a popover
    // that is only recorded.
    checks->showFixPopover(u"dgo"_s, {4, 3}, QRect());
    popovers.last()->onSelect(u"dog"_s);
    EXPECT_EQ(reader.fields[u"notes"_s].text, u"the dog sat "_s);
    EXPECT_FALSE(checks->writeInFlight());
    EXPECT_TRUE(toasts.isEmpty());
    // Forgetting the last text makes the next tick treat the written text as changed, so the
    // underlines are worked out again.
    EXPECT_FALSE(engine->lastText()) << "the next tick takes the text as new";

    // A fix whose segment changed its number of words replaces the whole text.
    notes = typeIn(u"it is alright now "_s);
    // Four words become five, so words can no longer be paired by position. "alright" is marked as
    // uneven, and choosing its fix has to write the whole corrected text.
    checks->setGrammarState(u"it is alright now"_s, u"it is all right now"_s, u"it is alright now "_s, notes);
    EXPECT_TRUE(checks->grammarUnevenWords().contains(u"alright"_s));
    checks->applyChosenSuggestion(u"all right"_s, {6, 7}, u"alright"_s);
    // The field now equals the corrected text, which has no space at the end, and that proves the
    // whole text was replaced and not just the range {6, 7}.
    EXPECT_EQ(reader.fields[u"notes"_s].text, u"it is all right now"_s);
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8(WritingChecks::fixedMessage)});

    // The field holds a third text after the write: not "Fixed", a neutral note and a copy.
    toasts.clear();
    notes = typeIn(u"it is alright now "_s, FakeField{.ignoresWrites = true});
    checks->setGrammarState(u"it is alright now"_s, u"it is all right now"_s, u"it is alright now "_s, notes);
    // The field ignores direct writes, so the paste is what changes it, and it leaves neither the
    // old text nor the wanted one. The checks cannot tell what happened, so they must not claim
    // success.
    keys.pasteGivesInstead = u"it is something else"_s;
    checks->applyChosenSuggestion(u"all right"_s, {6, 7}, u"alright"_s);
    scheduler.advance(3);
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8(WritingChecks::unconfirmedMessage)});
    // The wanted text stays on the clipboard, so the user can still paste it by hand.
    EXPECT_EQ(clipboard.text(), u"it is all right now"_s);
}

TEST_F(ChecksFixture, AFailedWordFixSaysSo)
{
    typeIn(u"teh cat saw teh dog "_s);
    // The text has 20 characters, so a range starting at 40 cannot hold the word. Searching for it
    // finds two places, and picking one would be a guess, so nothing is written.
    checks->applyChosenSuggestion(u"the"_s, {40, 3}, u"teh"_s);   // twice in the field, not at the range
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8(WritingChecks::fixFailedMessage)});
    EXPECT_EQ(reader.fields[u"notes"_s].text, u"teh cat saw teh dog "_s);
}

TEST_F(ChecksFixture, GrammarWordsAreUnderlinedWhileTheTextStaysTheirSource)
{
    const Element notes = typeIn(u"the café is naïve "_s);
    EXPECT_TRUE(underlinedWords().isEmpty());
    // Both versions have four words, and the third differs, so "is" is underlined though it is
    // spelt correctly. The accents must not shift the range.
    checks->setGrammarState(u"the café is naïve"_s, u"the café was naïve"_s, u"the café is naïve "_s, notes);
    EXPECT_EQ(underlinedWords(), QStringList{u"is"_s});
    // An AI command or a rewrite changes nothing.
    checks->setGrammarState(u"write a poem"_s, u"Roses are red"_s, u"the café is naïve "_s, notes);
    // The same number of words but not one in common: that is a rewrite and no correction, and the
    // earlier grammar state stays.
    checks->setGrammarState(u"the café is naïve"_s, u"completely different words here"_s, u"the café is naïve "_s, notes);
    EXPECT_EQ(checks->grammarCorrectedText(), u"the café was naïve"_s);
    // Another text clears the grammar state.
    retype(u"the café is a naïve cat "_s);
    EXPECT_TRUE(checks->grammarWords().isEmpty());
    EXPECT_TRUE(underlinedWords().isEmpty());
}

TEST_F(ChecksFixture, DirectModeShowsTheLocalFixAtOnceThenTheAnswer)
{
    useDirectMode();
    typeIn(u"the dgo sat on the mat"_s);
    // The direct pass waits for quiet ticks after the last change, so it needs longer than the
    // check pass that typeIn has already let run.
    scheduler.advance(1.0);
    ASSERT_EQ(bubbles.size(), 1);
    EXPECT_EQ(bubbles[0]->versions, QStringList{u"the dog sat on the mat"_s});
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].requestType, u"smartAssist"_s);
    EXPECT_EQ(requests[0].prompt, u"the dgo sat on the mat"_s);
    EXPECT_FALSE(requests[0].allowPersonalContext);
    // The answer replaces the local fix in the bubble that is already open, and the spaces around
    // it are cut off.
    requests[0].completion(AIClient::TextReply::success(u" The dog sat on the mat. "_s));
    EXPECT_EQ(bubbles.size(), 1);
    EXPECT_EQ(bubbles[0]->versions, QStringList{u"The dog sat on the mat."_s});

    // Apply writes the whole field and is not suggested again.
    bubbles[0]->onApply(bubbles[0]->versions[0]);
    EXPECT_EQ(reader.fields[u"notes"_s].text, u"The dog sat on the mat."_s);
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8(WritingChecks::fixedMessage)});
    // Applying changes the field, which the engine would otherwise see as new text and send off
    // again. Two seconds are enough for that, and the count of requests must stay at one.
    scheduler.advance(2);
    EXPECT_EQ(requests.size(), 1);
}

TEST_F(ChecksFixture, DirectModeClosesTheBubbleWhenTheAnswerChangesNothingAndCachesAnswers)
{
    useDirectMode();
    typeIn(u"the cat sat on the mat"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(bubbles.isEmpty()) << "nothing misspelt: no local fix";
    // The answer differs from the text by one extra space. Differences in spacing are no
    // suggestion, so no bubble opens and the text is marked as handled.
    requests[0].completion(AIClient::TextReply::success(u"the cat  sat on the mat"_s));
    EXPECT_EQ(engine->lastHandled(), u"the cat sat on the mat"_s);

    retype(u"the cat sat on a mat"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(requests.size(), 2);
    requests[1].completion(AIClient::TextReply::success(u"The cat sat on a mat."_s));
    ASSERT_EQ(bubbles.size(), 1);
    bubbles[0]->onDismiss();
    // Back to a text answered before: from the cache, no request.
    retype(u"the cat sat on the mat"_s);
    // Clears the mark for handled text, so that it cannot be what holds the request back below.
    engine->setLastHandled(std::nullopt);
    retype(u"the cat sat on a mat"_s);
    scheduler.advance(1.0);
    EXPECT_EQ(requests.size(), 2);
}

TEST_F(ChecksFixture, DirectModeSkipsShortAndLongTextsAndPausesAfterFailures)
{
    useDirectMode();
    const struct {
        QString text;
    } skipped[] = {{u"teh cat sat"_s}, {u"hello world"_s}, {QString(601, u'a')}};
    // "teh cat sat" is misspelt, and still it gets neither a request nor a local fix in a bubble:
    // the length is looked at before both. The last text is one character over 600.
    for (const auto& c : skipped) {
        typeIn(c.text);
        scheduler.advance(1.0);
    }
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_TRUE(bubbles.isEmpty());

    typeIn(u"the cat sat on the mat"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(requests.size(), 1);
    // The flag marks a problem with the account, which a retry would not mend. It brings a toast
    // and a long pause.
    requests[0].completion(AIClient::TextReply::failure({u"Your plan has ended."_s, true}));
    EXPECT_EQ(toasts, QStringList{u"Wyvra: Your plan has ended."_s});
    retype(u"the cat sat on a mat"_s);
    scheduler.advance(1.0);
    EXPECT_EQ(requests.size(), 1) << "paused";
    // Ten minutes end the pause after an account problem. Other failures pause for a minute, as a
    // later test shows.
    scheduler.advance(600);
    retype(u"the cat sat on a mat!"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(requests.size(), 2);
    requests[1].completion(AIClient::TextReply::failure({u"Your plan has ended."_s, true}));
    // The second failure follows the first with no success in between, so the user is not told the
    // same thing again.
    EXPECT_EQ(toasts.size(), 1) << "one notice per run of account problems";
}

TEST_F(ChecksFixture, ATapChecksTheFieldFirst)
{
    int resultBubblesClosed = 0;
    checks->closeResultBubble = [&] { ++resultBubblesClosed; };
    const struct {
        QString text;
        QString toast;
    } cases[] = {
        {u"   "_s, u"Type something first, then tap Wyvra suggests."_s},
        {u"ab!"_s, u"Type a few more letters, then tap Wyvra suggests."_s},
        {u"https://example.com ann@example.com"_s, u"Wyvra skips code and links."_s},
        {QString(18'001, u'a'), u"That text is too long to correct in one go — try a smaller selection."_s},
    };
    for (const auto& c : cases) {
        toasts.clear();
        // The engine has not been started here. A tap reads the focused field itself and does not
        // depend on a tick having seen the text.
        reader.focus(u"notes"_s, FakeField{.text = c.text});
        checks->suggestTapped();
        EXPECT_EQ(toasts, QStringList{c.toast}) << c.text.left(20).toStdString();
    }
    reader.focused.reset();
    toasts.clear();
    checks->suggestTapped();
    EXPECT_EQ(toasts, QStringList{u"Click into a text field, then tap Wyvra suggests."_s});
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(resultBubblesClosed, 0) << "an action's bubble stays while the tap checks nothing";

    // A long text goes as a correction of long text; an AI command of any length as smartAssist.
    reader.focus(u"notes"_s, FakeField{.text = QString(4'501, u'a')});
    checks->suggestTapped();
    reader.focus(u"notes"_s, FakeField{.text = u"Translate "_s + QString(4'990, u'a')});
    // A tap while the bubble is open would just close it, so it is closed first to let the next
    // tap send a request.
    checks->closeBubble();
    checks->suggestTapped();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(resultBubblesClosed, 2) << "a tap that checks the field closes an action's bubble";
    EXPECT_EQ(requests[0].requestType, u"sentenceCorrection"_s);
    // The command is 10 + 4,990 = 5,000 characters, longer than the 4,501 that went as a
    // correction. Being a command is what decides, not the length.
    EXPECT_EQ(requests[1].requestType, u"smartAssist"_s);
    EXPECT_TRUE(requests[1].allowPersonalContext);
    ASSERT_FALSE(bubbles.isEmpty());
    EXPECT_EQ(bubbles.last()->status, QString::fromUtf8(WritingChecks::checkingMessage));
    // The answer is the text itself plus a line break, which counts as unchanged. On a tap the
    // user is told so in the bubble, where direct mode would simply stay quiet.
    requests[1].completion(AIClient::TextReply::success(u"Translate "_s + QString(4'990, u'a') + u"\n"_s));
    EXPECT_EQ(bubbles.last()->status, QString::fromUtf8(WritingChecks::lookingGoodMessage));
    EXPECT_FALSE(bubbles.last()->error);
}

TEST_F(ChecksFixture, RewritesAddVersionsFromTheOriginal)
{
    reader.focus(u"notes"_s, FakeField{.text = u"the cat sat on the mat"_s});
    checks->suggestTapped();
    ASSERT_EQ(bubbles.size(), 1);
    requests[0].completion(AIClient::TextReply::success(u"The cat sat on the mat."_s));
    bubbles[0]->onTone(u"formal"_s);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].requestType, u"smartAssist"_s);
    // The prompt holds the text as typed, without the capital and full stop of the first answer.
    // Rewrites start from the original, so they do not build on one another.
    EXPECT_EQ(requests[1].prompt, u"Rewrite the following message in a formal tone. Keep the same meaning and language. Output ONLY the "
                                  "rewritten message:\n\nthe cat sat on the mat"_s);
    EXPECT_FALSE(requests[1].allowPersonalContext);
    EXPECT_EQ(bubbles[0]->status, u"Rewriting in a formal tone…"_s);
    requests[1].completion(AIClient::TextReply::success(u"The feline was seated upon the mat."_s));
    EXPECT_EQ(bubbles[0]->labels, QStringList{u"Formal"_s});
    bubbles[0]->onRephrase();
    EXPECT_EQ(requests[2].requestType, u"rephrase"_s);
    // An answer of spaces alone is a success for the client but nothing to show, so it is handled
    // like a failure, with the general message.
    requests[2].completion(AIClient::TextReply::success(u"  "_s));
    EXPECT_EQ(bubbles[0]->status, QString::fromUtf8(AIClient::genericMessage));
    EXPECT_TRUE(bubbles[0]->error);
}

TEST_F(ChecksFixture, DirectModeWritesWhatAnAICommandAsksForWithPersonalContext)
{
    useDirectMode();
    typeIn(u"write a thank you note to Sam"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(bubbles.size(), 1);
    // A command has no local fix to show while the request runs, so the bubble opens at once in
    // its thinking state.
    EXPECT_TRUE(bubbles[0]->thinking);
    EXPECT_EQ(bubbles[0]->status, QString::fromUtf8(WritingChecks::writingMessage));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].requestType, u"smartAssist"_s);
    EXPECT_TRUE(requests[0].allowPersonalContext);
    requests[0].completion(AIClient::TextReply::success(u"Thank you, Sam, for all your help."_s));
    ASSERT_EQ(bubbles.size(), 1);
    EXPECT_EQ(bubbles[0]->versions, QStringList{u"Thank you, Sam, for all your help."_s});
    EXPECT_TRUE(checks->grammarWords().isEmpty()) << "new text is no correction of the command";

    // A failure while the bubble still thinks is said in it, in red; the pause is a minute and no
    // toast for a failure that signing in would not end.
    retype(u"write a thank you note to Kim"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(requests.size(), 2);
    // The flag is false this time, so this is no account problem and the shorter pause applies.
    requests[1].completion(AIClient::TextReply::failure({QString::fromUtf8(AIClient::unreachableMessage), false}));
    ASSERT_EQ(bubbles.size(), 2);
    EXPECT_EQ(bubbles[1]->status, QString::fromUtf8(AIClient::unreachableMessage));
    EXPECT_TRUE(bubbles[1]->error);
    EXPECT_TRUE(toasts.isEmpty());
    retype(u"write a thank you note to Lee"_s);
    scheduler.advance(1.0);
    EXPECT_EQ(requests.size(), 2) << "paused";
    scheduler.advance(60);
    retype(u"write a thank you note to Ann"_s);
    scheduler.advance(1.0);
    // Three in total: the text typed during the pause was not sent after it ended, and only the
    // new text brought a request.
    EXPECT_EQ(requests.size(), 3);
}

TEST_F(ChecksFixture, ATapOnAnOpenBubbleClosesItAndSendsNothing)
{
    // The longest text a tap takes still goes.
    reader.focus(u"notes"_s, FakeField{.text = QString(18'000, u'a')});
    checks->suggestTapped();
    ASSERT_EQ(bubbles.size(), 1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].requestType, u"sentenceCorrection"_s);
    checks->suggestTapped();
    EXPECT_FALSE(bubbles[0]->visible);
    EXPECT_EQ(requests.size(), 1);
    // The second tap closed the bubble, so this one starts over with a new bubble and a request of
    // its own, although the first request is still unanswered.
    checks->suggestTapped();
    ASSERT_EQ(bubbles.size(), 2);
    EXPECT_TRUE(bubbles[1]->visible);
    EXPECT_EQ(bubbles[1]->status, QString::fromUtf8(WritingChecks::checkingMessage));
    EXPECT_EQ(requests.size(), 2);
    // Answers go by the text: the first request's answer shows in the bubble open for that text.
    requests[0].completion(AIClient::TextReply::success(u"b"_s));
    EXPECT_EQ(bubbles[1]->versions, QStringList{u"b"_s});
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(ChecksFixture, WritesThatDoNotLandLeaveTheTextOnTheClipboardAndSaySo)
{
    const struct {
        const char* what;
        bool wholeText;
        // Having a value means the paste lands but leaves that text; having none means the keys do
        // nothing and the field keeps its text.
        std::optional<QString> pasteGivesInstead;   // else the program ignores the keys
        QString toast;
    } cases[] = {
        {"a word fix after which the field holds a third text", false, u"the cat sat "_s,
         QString::fromUtf8(WritingChecks::unconfirmedMessage)},
        {"the bubble's text, which nothing lands", true, std::nullopt, QString::fromUtf8(WritingChecks::copiedMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        toasts.clear();
        // Something else lies on the clipboard at first, so finding the fix there at the end shows
        // that it was left on purpose and the old content was not put back.
        clipboard.copyElsewhere(u"mine"_s);
        keys.pasteGivesInstead = c.pasteGivesInstead;
        keys.programIgnoresKeys = !c.pasteGivesInstead;
        if (c.wholeText) {
            reader.focus(u"notes"_s, FakeField{.text = u"the cat sat on the mat"_s, .ignoresWrites = true});
            checks->suggestTapped();
            ASSERT_FALSE(bubbles.isEmpty());
            requests.last().completion(AIClient::TextReply::success(u"The cat sat on the mat."_s));
            bubbles.last()->onApply(u"The cat sat on the mat."_s);
        } else {
            typeIn(u"the dgo sat "_s, FakeField{.ignoresWrites = true});
            checks->applyChosenSuggestion(u"dog"_s, {4, 3}, u"dgo"_s);
        }
        // Long enough for the attempts to write and the wait for their effect to come to an end.
        scheduler.advance(5);
        EXPECT_EQ(toasts, QStringList{c.toast});
        // A word fix leaves just the word, while the bubble leaves the whole text: in both cases
        // what was to be written.
        EXPECT_EQ(clipboard.text(), c.wholeText ? u"The cat sat on the mat."_s : u"dog"_s);
        // The mark must be taken back after a failed write as well, since it would otherwise
        // outlast the attempt.
        EXPECT_FALSE(checks->writeInFlight());
    }
}

TEST_F(ChecksFixture, AnUnderlineOpensNothingWhileAnActionsBubbleIsUp)
{
    bool resultBubbleUp = true;
    // Looks at the local variable at the time of the click, so the test can take the other bubble
    // away between two clicks.
    checks->resultBubbleVisible = [&] { return resultBubbleUp; };
    typeIn(u"the dgo sat "_s);
    const QPoint on = panelOf(u"dgo"_s).frame().center();
    click(on);
    scheduler.advance(0.5);
    EXPECT_TRUE(popovers.isEmpty());
    resultBubbleUp = false;
    click(on);
    scheduler.advance(0.5);
    EXPECT_EQ(popovers.size(), 1);
}

TEST_F(ChecksFixture, AClickOnAnUnderlineClosesTheSuggestionsBubbleAndOpensTheFix)
{
    useDirectMode();
    typeIn(u"the dgo sat on the mat"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(bubbles.size(), 1);
    ASSERT_TRUE(bubbles[0]->visible);
    // The click has two effects: the suggestions bubble goes, and after the interval the popover
    // opens. Having a bubble of its own open must not block the checks as an action's bubble does.
    click(panelOf(u"dgo"_s).frame().center());
    scheduler.advance(0.41);
    EXPECT_FALSE(bubbles[0]->visible);
    ASSERT_EQ(popovers.size(), 1);
    EXPECT_EQ(popovers[0]->suggestions.value(0), u"dog"_s);
}

TEST_F(ChecksFixture, AfterAWordFixTheBubbleStaysAwayUntilTheUserChangesTheText)
{
    useDirectMode();
    typeIn(u"the dgo sat on teh mat"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(bubbles.size(), 1);
    // The list keeps closed bubbles too, so its size says how many were opened and this count says
    // how many are still up.
    const auto visibleBubbles = [this] {
        return std::count_if(bubbles.begin(), bubbles.end(), [](const auto& bubble) { return bubble->visible; });
    };
    // Word after word: each fix is written, the other underlines stay to be clicked, and neither
    // the bubble nor a new request comes back in between.
    for (const auto& [word, fix, left] : {std::tuple(u"dgo"_s, u"dog"_s, u"teh"_s), std::tuple(u"teh"_s, u"the"_s, QString())}) {
        SCOPED_TRACE(word.toStdString());
        click(panelOf(word).frame().center());
        scheduler.advance(0.41);
        ASSERT_FALSE(popovers.isEmpty());
        popovers.last()->onSelect(fix);
        // Two seconds leave room for the quiet ticks after which direct mode would normally start
        // again. The written fix must not count as typing.
        scheduler.advance(2);
        EXPECT_EQ(visibleBubbles(), 0);
        EXPECT_EQ(bubbles.size(), 1);
        EXPECT_EQ(requests.size(), 1);
        // After the first fix "teh" is still underlined and can be clicked; after the second
        // nothing is left.
        EXPECT_EQ(underlinedWords(), left.isEmpty() ? QStringList() : QStringList{left});
    }
    EXPECT_EQ(reader.fields[u"notes"_s].text, u"the dog sat on the mat"_s);
    // What the user types next is checked again.
    retype(u"the dog sat on the mat teh cat sat"_s);
    // The added words come from the user, so the hold ends: one bubble is up again and a second
    // request has gone out.
    scheduler.advance(1.0);
    EXPECT_EQ(visibleBubbles(), 1);
    EXPECT_EQ(requests.size(), 2);
}

TEST_F(ChecksFixture, DirectModesBubbleGoesWithItsProgram)
{
    useDirectMode();
    reader.frontmost = 4242;
    typeIn(u"the dgo sat on the mat"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(bubbles.size(), 1);
    ASSERT_EQ(requests.size(), 1);
    // Another program comes to the front: the next tick closes the bubble, and the answer that
    // comes meanwhile opens none.
    reader.frontmost = 777;
    // One tick notices the change of program. The request is still open then, and its late answer
    // must find that the bubble's place is gone, or it would pop up over another program.
    scheduler.advance(0.45);
    EXPECT_FALSE(bubbles[0]->visible);
    requests[0].completion(AIClient::TextReply::success(u"The dog sat on the mat."_s));
    EXPECT_EQ(bubbles.size(), 1);
}

TEST_F(ChecksFixture, TheBubbleMayNotCoverAPasswordField)
{
    useDirectMode();
    typeIn(u"the dgo sat on the mat"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(bubbles.size(), 1);
    // The test has to be set before it can be called below; calling an empty function would throw.
    ASSERT_TRUE(bubbles[0]->mayCover);
    FakeField password;
    password.role = platform::accessibility::Role::passwordText;
    // The password field is on the screen without the focus, so the focus stays in the notes and
    // the bubble remains open. What counts is the field under the bubble.
    password.states.focused = false;
    reader.fields[u"password"_s] = password;
    FakeField name;
    name.states.focused = false;
    reader.fields[u"name"_s] = name;
    const struct {
        const char* under;
        bool allowed;
    } cases[] = {{"password", false}, {"name", true}, {"notes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.under);
        // Names the field that the fake reader reports under the bubble's rectangle. Covering the
        // edited field or another ordinary one is allowed.
        reader.atPoint = QString::fromUtf8(c.under);
        EXPECT_EQ(bubbles[0]->mayCover(QRect(100, 232, 320, 120)), c.allowed);
    }
}

// Wyvra suggests through the helper's own client, against a backend on the loopback.
struct BackendChecksFixture : ChecksFixture {
    wyvra::testing::FakeBackend backend;
    // Needs the backend's address, so the backend has to be declared above it.
    wyvra::testing::ScopedBackendUrl url{backend.baseUrl().toEncoded()};

    void SetUp() override
    {
        ChecksFixture::SetUp();
        throughTheClient = true;
        // The client keeps its state for the whole process. It is reset here and again in
        // TearDown, so that neither an earlier test nor this one changes the results of others.
        AIClient::resetProcessState();
        AIClient::setTokenReader([] { return std::optional(u"jwt-3"_s); });
        backend.on("GET", "/api/v1/proxy/providers").reply(200, R"({"providers":["openai"]})");
    }
    void TearDown() override
    {
        AIClient::setTokenReader({});
        AIClient::resetProcessState();
    }
};

TEST_F(BackendChecksFixture, ACorrectionFromTheBackendBecomesTheSuggestionAndItsGrammarUnderlines)
{
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(200, R"({"result":"The dog sat on the mats."})");
    useDirectMode();
    typeIn(u"the dgo sat on the mat"_s);
    scheduler.advance(1.0);
    ASSERT_EQ(bubbles.size(), 1);
    // The answer comes over a real connection, which the manual clock does not move, so the event
    // loop has to run until it arrives. Until then the bubble holds the local fix.
    ASSERT_TRUE(wyvra::testing::waitUntil([&] { return bubbles[0]->versions == QStringList{u"The dog sat on the mats."_s}; }));
    const auto body = backend.lastRequest().json().object();
    EXPECT_EQ(body.value(u"requestType"_s).toString(), u"smartAssist"_s);
    EXPECT_EQ(body.value(u"prompt"_s).toString(), u"the dgo sat on the mat"_s);
    // The field says the opposite of the fixture's personal flag: a plain correction does not
    // allow personal context, so it is true here.
    EXPECT_TRUE(body.value(u"noPersonalContext"_s).toBool());
    // "mat" became "mats": a grammar word, underlined beside the spelling one.
    EXPECT_TRUE(checks->grammarWords().contains(u"mat"_s));
    // "the" became "The" and gets no underline, so a change of capitals alone does not count as a
    // grammar word.
    EXPECT_EQ(underlinedWords(), (QStringList{u"dgo"_s, u"mat"_s}));
    EXPECT_EQ(checks->grammarFixMap().value(u"dgo"_s), u"dog"_s);
}

TEST_F(BackendChecksFixture, ARefusalShowsTheServersSentenceInTheBubble)
{
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(403, R"({"message":"Your plan does not include this."})");
    reader.focus(u"notes"_s, FakeField{.text = u"the cat sat on the mat"_s});
    checks->suggestTapped();
    ASSERT_EQ(bubbles.size(), 1);
    // The bubble thinks until the refusal arrives. Waiting for that, and not for the text, lets
    // the two checks below show what the bubble says if the sentence differs.
    ASSERT_TRUE(wyvra::testing::waitUntil([&] { return !bubbles[0]->thinking; }));
    EXPECT_EQ(bubbles[0]->status, u"Your plan does not include this."_s);
    EXPECT_TRUE(bubbles[0]->error);
}

} // namespace
