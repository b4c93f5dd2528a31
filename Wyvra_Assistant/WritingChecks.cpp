/*
 * Turns a field's text into underlines, a fix popover and a suggestion bubble, and writes what the
 * user picks back into the field. The engine drives it through the hooks: a changed text gets a
 * local spelling pass, then in Direct mode a later pass that may ask the backend, whose answer
 * feeds both the bubble and the grammar underlines. Answers arrive after the user may have typed
 * on, so they are matched against the current text or bubble before use. The engine's lastText
 * exposes a stale pass, and its lastHandled holds the wording Direct mode must not suggest for
 * again.
 */
#include "Wyvra_Assistant/WritingChecks.h"

#include "Wyvra_Assistant/LauncherPanel.h"

#include "Wyvra_Assistant/TextRules.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "platform/log/Log.h"
#include "platform/text/Characters.h"

#include <QLineF>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

namespace {

constexpr int tallestUnderline = 80;
// Pixels allowed per character, kept between the two limits below: 2 characters give 52, raised to
// 70; 10 give 260; 30 give 780, cut to 600. A wider box is not believed to be the word's.
constexpr int widthPerCharacter = 26;
constexpr int narrowestLimit = 70;
constexpr int widestLimit = 600;
constexpr int fieldSlack = 8;

// Serves both to skip duplicate ranges and, joined by signatureOf, to tell whether the drawn set
// has changed.
QString keyOf(TextRange range)
{
    return u"%1:%2"_s.arg(range.location).arg(range.length);
}

QString capitalised(const QString& word)
{
    return word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1);
}

} // namespace

// Busy is cleared before the outcome is looked at, so a failed or empty answer does not leave the
// bubble waiting. An answer of white space alone is shown as an error rather than added as a blank
// version.
void showRewriteAnswer(SuggestionBubble& bubble, const AIClient::TextReply& reply, const QString& label)
{
    bubble.setBusy(false);
    if (!reply.ok()) {
        bubble.setStatus(reply.error.message, true);
        return;
    }
    const QString answer = reply.text->trimmed();
    if (answer.isEmpty()) {
        bubble.setStatus(QString::fromUtf8(AIClient::genericMessage), true);
        return;
    }
    bubble.addVersion(answer, label);
}

// Prefers 6 pixels below the anchor and flips above when the bottom would be crossed. With an
// anchor at y 700, 30 high, a size 200 high and an area from 0 to 800, y starts at 736, ends at
// 936, and so becomes 700 - 6 - 200 = 494. Without a visible area nothing is flipped or clamped.
QPoint placeBesideAnchor(QRect anchor, QSize size, std::optional<QRect> visibleArea)
{
    int x = anchor.x();
    int y = anchor.y() + anchor.height() + 6;
    if (!visibleArea)
        return {x, y};
    const QRect v = *visibleArea;
    // Computed from the width because QRect::right() is x + width - 1, one pixel short of the edge
    // meant here; the same goes for the bottom.
    const int right = v.x() + v.width();
    const int bottom = v.y() + v.height();
    // The inner max keeps the upper bound from dropping below the lower one. A panel 400 wide in
    // an area 300 wide starting at 0 would have the bound -104; it becomes 4, so the left edge
    // stays in view and the excess runs off the right.
    x = std::min(std::max(x, v.x() + 4), std::max(v.x() + 4, right - size.width() - 4));
    if (y + size.height() > bottom)
        y = anchor.y() - 6 - size.height();
    y = std::min(std::max(y, v.y() + 4), std::max(v.y() + 4, bottom - size.height() - 4));
    return {x, y};
}

std::shared_ptr<WritingChecks> WritingChecks::make(Parts parts)
{
    return std::shared_ptr<WritingChecks>(new WritingChecks(std::move(parts)));
}

// The hooks hold weak pointers, so the engine that stores them does not keep this object alive;
// once it is gone they do nothing and readsPaused answers false. The object must already be owned
// by a shared_ptr, as it is after make, or weak_from_this would be empty and the hooks dead from
// the start.
void WritingChecks::install(EngineHooks& hooks)
{
    const std::weak_ptr<WritingChecks> weak = weak_from_this();
    hooks.runCheckPass = [weak](const QString& text, const Element& element) {
        if (auto self = weak.lock())
            self->runCheckPass(text, element);
    };
    hooks.runDirectPass = [weak](const QString& text, const Element& element) {
        if (auto self = weak.lock())
            self->runDirectPass(text, element);
    };
    hooks.repositionHighlights = [weak](const Element& element) {
        if (auto self = weak.lock())
            self->repositionHighlights(element);
    };
    hooks.looksLikeCode = &looksLikeCode;
    hooks.clearHighlights = [weak] {
        if (auto self = weak.lock())
            self->clearHighlights();
    };
    hooks.closePopover = [weak] {
        if (auto self = weak.lock())
            self->closePopover();
    };
    hooks.closeBubble = [weak] {
        if (auto self = weak.lock())
            self->closeBubble();
    };
    hooks.bubbleOriginal = [weak]() -> std::optional<QString> {
        auto self = weak.lock();
        if (!self || !self->m_bubble)
            return std::nullopt;
        return self->m_bubble->original();
    };
    hooks.tickStarted = [weak] {
        if (auto self = weak.lock())
            self->closeBubbleOfProgramBehind();
    };
    hooks.fieldTextChanged = [weak](const QString& text) {
        if (auto self = weak.lock())
            self->fieldTextChanged(text);
    };
    hooks.readsPaused = [weak] {
        auto self = weak.lock();
        return self && self->m_parts.writer && self->m_parts.writer->isPasting();
    };
    // The engine's stop has by now run the hooks that clear the underlines, the popover and the
    // bubble. What remains is a click waiting to open a popover, and the write flag, which would
    // otherwise hold back Direct passes after a restart if a write's callback had not come.
    hooks.stopped = [weak] {
        if (auto self = weak.lock()) {
            self->stopMouseWatch();
            self->m_writeInFlight = false;
        }
    };
    hooks.showToast = [weak](const QString& message) {
        if (auto self = weak.lock())
            self->toast(message);
    };
}

void WritingChecks::toast(const QString& message) const
{
    if (m_parts.panels.showToast)
        m_parts.panels.showToast(message);
}

// Passes ------------------------------------------------------------------------------------------

QList<TextRange> WritingChecks::spellingRangesOf(const QString& text)
{
    if (!m_parts.dictionary)
        return {};
    QList<TextRange> found = spellingRanges(text, *m_parts.dictionary, m_neverFlag.value_or(QSet<QString>()));
    // The exempt words are read the first time a word is flagged, then the scan is done again.
    if (!found.isEmpty() && !m_neverFlag) {
        // A missing loader leaves an empty set rather than an unset one, so the loading is done
        // once and later passes scan a single time with the words already known.
        m_neverFlag = m_parts.loadNeverFlag ? m_parts.loadNeverFlag() : QSet<QString>();
        if (!m_neverFlag->isEmpty())
            found = spellingRanges(text, *m_parts.dictionary, *m_neverFlag);
    }
    return found;
}

// Runs a short delay after the tick that scheduled it, so both the text and the field are compared
// with what the engine holds now. A pass for an older text stops here, as its ranges would point
// at the wrong characters.
void WritingChecks::runCheckPass(const QString& text, const Element& element)
{
    auto owner = engine();
    if (!owner || owner->lastText() != text || !owner->lastElement() || !(*owner->lastElement() == element))
        return;
    const QList<TextRange> ranges = dropWordAtEnd(dropLinkTokens(spellingRangesOf(text), text), text);
    // Kept without the grammar ranges, so setGrammarState can merge a later answer into the same
    // spelling ranges without scanning the text again.
    m_lastSpellRanges = ranges;
    renderHighlights(addGrammarRanges(ranges, text, m_grammarWords, m_grammarSourceText), element, text);
    // Only the newest pass keeps a follow-up. It asks for the boxes a second time after healDelay,
    // so panels follow a field whose layout moved after the first measurement.
    cancel(m_highlightHealWork);
    m_highlightHealWork = m_parts.scheduler.after(healDelay, [weak = weak_from_this(), text, element] {
        if (auto self = weak.lock())
            self->healHighlights(text, element);
    });
}

void WritingChecks::runDirectPass(const QString& text, const Element& element)
{
    auto owner = engine();
    if (!owner || owner->lastText() != text)
        return;
    // The pass is dropped, not postponed: a bubble must not take the place of an open popover, nor
    // may text be judged while it is being replaced. After a write the engine's lastText has been
    // forgotten, so the next tick takes the field as new and schedules fresh passes.
    if (m_popover || m_writeInFlight)
        return;
    const QList<TextRange> ranges = dropLinkTokens(spellingRangesOf(text), text);
    m_lastSpellRanges = ranges;
    renderHighlights(addGrammarRanges(ranges, text, m_grammarWords, m_grammarSourceText), element, text);
    directSuggest(element, text, ranges);
}

// These five fields describe one backend answer and are cleared together. Words left over without
// their source text would mark or fix the wrong places.
void WritingChecks::resetGrammar()
{
    m_grammarSourceText.reset();
    m_grammarCorrectedText.reset();
    m_grammarWords.clear();
    m_grammarFixMap.clear();
    m_grammarUnevenWords.clear();
}

// Grammar results hold for exactly one field text, so even an added space drops them. With no
// source text stored the comparison also differs, and the reset then changes nothing.
void WritingChecks::fieldTextChanged(const QString& text)
{
    if (m_grammarSourceText != text)
        resetGrammar();
}

// source is the trimmed text that was sent, fieldText the field's full text. Words are compared on
// the trimmed pair, but ranges count from the start of the field, so fieldText is stored: with two
// leading spaces, offsets taken from source would be two too small.
void WritingChecks::setGrammarState(const QString& source, const QString& corrected, const QString& fieldText, const Element& element)
{
    // The answer to a command is new text, and one too unlike the source is no word-by-word
    // correction either; neither can be mapped onto underlines. The grammar state is then left as
    // it was.
    if (isAICommand(source) || !textsAreSimilar(source, corrected))
        return;
    m_grammarWords = changedWords(source, corrected);
    const GrammarFixes fixes = grammarFixes(source, corrected);
    m_grammarFixMap = fixes.fixes;
    m_grammarUnevenWords = fixes.uneven;
    m_grammarCorrectedText = corrected;
    m_grammarSourceText = fieldText;
    renderHighlights(addGrammarRanges(m_lastSpellRanges, fieldText, m_grammarWords, m_grammarSourceText), element, fieldText);
}

// Underlines -------------------------------------------------------------------------------------

QString WritingChecks::signatureOf(const QList<TextRange>& ranges)
{
    // Ranges of 4 at 0 and 3 at 10 give "0:4,10:3". The order counts, so the same ranges in
    // another order read as a change.
    QStringList entries;
    for (const TextRange& range : ranges)
        entries << keyOf(range);
    return entries.join(u',');
}

// Returns nothing when the reported box cannot be trusted to be the word's; renderHighlights then
// makes no panel and repositionHighlights hides the one it has. An accepted box of 40 by 18 at
// (100, 200) becomes 43 by 20 at (99, 199).
std::optional<QRect> WritingChecks::underlineFrame(std::optional<QRect> bounds, qsizetype characters, std::optional<QRect> fieldFrame)
{
    if (!bounds || bounds->width() <= 0 || bounds->height() <= 0)
        return std::nullopt;
    if (bounds->height() > tallestUnderline)
        return std::nullopt;
    const qsizetype limit = std::min<qsizetype>(std::max<qsizetype>(std::max<qsizetype>(characters, 1) * widthPerCharacter, narrowestLimit), widestLimit);
    if (bounds->width() > limit)
        return std::nullopt;
    // A missing or empty field frame skips this test, so a program that reports no frame still
    // gets underlines. Otherwise the box must touch the field's frame widened by the slack, which
    // drops words scrolled out of it.
    if (fieldFrame && fieldFrame->width() > 0 && fieldFrame->height() > 0
        && !bounds->intersects(fieldFrame->adjusted(-fieldSlack, -fieldSlack, fieldSlack, fieldSlack)))
        return std::nullopt;
    // 1.5 pixels each side (3 in all) and 1 above and below.
    return bounds->adjusted(-1, -1, 2, 1);
}

// Leaves m_activeElement and m_activeText alone, because applyChosenSuggestion still reads the
// text after calling this. Emptying the signature forces the next render to build panels instead
// of taking the path that only moves them.
void WritingChecks::clearHighlights()
{
    for (const auto& panel : m_panels)
        panel->hide();
    m_panels.clear();
    m_renderedSignature.clear();
    m_renderedElement.reset();
}

// Draws one panel for each distinct range, or keeps the present panels when nothing but the text
// around them changed. An empty list also forgets the active element and text, so a late click has
// nothing to act on.
void WritingChecks::renderHighlights(const QList<TextRange>& ranges, const Element& element, const QString& text)
{
    const QString signature = signatureOf(ranges);
    if (ranges.isEmpty()) {
        clearHighlights();
        m_activeElement.reset();
        m_activeText.reset();
        return;
    }
    // Changing "teh cat" to "teh dog" keeps the range 0:3, so the panel stays and is only moved.
    // The stored text must still be replaced, since openFixPopover cuts the clicked word out of
    // it.
    if (signature == m_renderedSignature && m_renderedElement && *m_renderedElement == element) {
        m_activeElement = element;
        m_activeText = text;
        repositionHighlights(element);
        return;
    }
    clearHighlights();
    m_activeElement = element;
    m_activeText = text;
    m_renderedSignature = signature;
    m_renderedElement = element;
    if (!m_parts.panels.makeUnderline)
        return;
    const std::optional<QRect> field = m_parts.ax.elementFrame(element);
    QSet<QString> seen;
    for (const TextRange& range : ranges) {
        const QString key = keyOf(range);
        // Offsets count UTF-16 units, as QString does. A duplicate would stack two panels on one
        // word, and a range past the end has no word to measure.
        if (seen.contains(key) || range.location < 0 || range.length < 0 || range.location + range.length > text.size())
            continue;
        seen.insert(key);
        const QString word = text.mid(range.location, range.length);
        const std::optional<QRect> bounds = m_parts.ax.boundsForRange(element, range, text);
        const std::optional<QRect> frame = underlineFrame(bounds, platform::characterCount(word), field);
        if (!frame)
            continue;
        auto panel = m_parts.panels.makeUnderline(range);
        if (!panel)
            continue;
        panel->range = range;
        // Ownership moves into m_panels below, so the handler keeps a plain pointer; an owning one
        // would make the panel hold itself.
        UnderlinePanel* raw = panel.get();
        // The word itself is read when the click comes (the text around it may have changed since).
        panel->onClick = [weak = weak_from_this(), raw, range, bounds = *bounds] {
            auto self = weak.lock();
            if (!self)
                return;
            // The pointer is only compared here and followed once it is found among the live
            // panels. If the panel is gone, the box measured at drawing time anchors the popover
            // instead.
            const bool alive = std::any_of(self->m_panels.begin(), self->m_panels.end(), [raw](const auto& p) { return p.get() == raw; });
            self->openFixPopover(range, alive ? raw->frame() : bounds);
        };
        panel->setFrame(*frame);
        panel->show();
        m_panels.push_back(std::move(panel));
    }
}

// Moves the existing panels and creates none. It runs on each tick that finds the text unchanged,
// which is how underlines follow a field that scrolls or moves. A panel without a usable box is
// hidden but kept, so it returns once the word has one again.
void WritingChecks::repositionHighlights(const Element& element)
{
    if (m_panels.empty())
        return;
    const std::optional<QRect> field = m_parts.ax.elementFrame(element);
    const std::optional<QString> text = m_activeText;
    for (const auto& panel : m_panels) {
        const TextRange range = panel->range;
        // Stands in when the stored text does not cover the range; 12 characters allow a box up to
        // 312 pixels wide.
        qsizetype characters = 12;
        if (text && range.location + range.length <= text->size())
            characters = platform::characterCount(text->mid(range.location, range.length));
        const std::optional<QRect> frame = underlineFrame(m_parts.ax.boundsForRange(element, range, text), characters, field);
        if (!frame) {
            panel->hide();
            continue;
        }
        if (panel->frame() != *frame)
            panel->setFrame(*frame);
        if (!panel->isVisible())
            panel->show();
    }
}

// If the text or the field has changed since, this does nothing: the pass for the new text draws
// its own panels and schedules its own follow-up.
void WritingChecks::healHighlights(const QString& text, const Element& element)
{
    auto owner = engine();
    if (owner && owner->lastText() == text && owner->lastElement() && *owner->lastElement() == element)
        repositionHighlights(element);
}

// Clicks on underlines ---------------------------------------------------------------------------

UnderlinePanel* WritingChecks::highlightPanel(QPoint at) const
{
    // Hidden panels are passed over, since their frames may be out of date. Where two overlap, the
    // one drawn first wins.
    for (const auto& panel : m_panels) {
        if (panel->isVisible() && panel->frame().contains(at))
            return panel.get();
    }
    return nullptr;
}

void WritingChecks::handleGlobalMouseDown(const GlobalClick& click)
{
    // A click on the popover itself is the popover's; any other click dismisses it.
    if (!(m_popover && m_popover->isVisible() && m_popover->frame().contains(click.position)))
        closePopover();
    // Any new press cancels a popover waiting to open. The second press of a double click
    // therefore leaves the click to the program underneath, for selecting the word, and no popover
    // opens.
    cancel(m_pendingMarkOpen);
    m_pendingMarkOpen.reset();
    // Only a plain single left press can start a click on an underline. The release must confirm
    // it, so the panel and the point are kept for handleGlobalMouseUp.
    if (click.button == GlobalClick::Button::left && click.clickCount == 1 && !click.modifiers) {
        if (UnderlinePanel* panel = highlightPanel(click.position)) {
            m_markPress = std::pair(panel, click.position);
            return;
        }
    }
    m_markPress.reset();
}

void WritingChecks::handleGlobalMouseUp(const GlobalClick& click)
{
    // Outside Direct mode the release point is recorded whether or not the press began on an
    // underline, so this has to come before the early return.
    if (auto owner = engine(); owner && !owner->directMode() && click.button == GlobalClick::Button::left)
        m_pendingMouseUp = click.position;
    if (!m_markPress)
        return;
    const auto [mark, pressedAt] = *m_markPress;
    m_markPress.reset();
    // The panels may have been rebuilt between press and release, so the pointer is looked up
    // before it is used.
    const bool alive = std::any_of(m_panels.begin(), m_panels.end(), [mark](const auto& p) { return p.get() == mark; });
    // A release 4 or more pixels from the press is a drag, such as selecting text: from (10, 10)
    // to (12, 12) is about 2.8 and still a click, to (13, 14) is 5 and is not.
    if (!alive || !mark->isVisible() || !mark->frame().contains(click.position)
        || QLineF(pressedAt, click.position).length() >= 4)
        return;
    // Opening waits for the double-click interval to pass, which gives handleGlobalMouseDown the
    // chance to cancel it.
    m_pendingMarkOpen = m_parts.scheduler.after(m_parts.doubleClickInterval, [weak = weak_from_this(), mark] {
        if (auto self = weak.lock())
            self->openMark(mark);
    });
}

void WritingChecks::openMark(UnderlinePanel* mark)
{
    m_pendingMarkOpen.reset();
    // Checked again because the panels can be replaced or hidden during the wait. A visible result
    // bubble also keeps the popover from opening.
    const bool alive = std::any_of(m_panels.begin(), m_panels.end(), [mark](const auto& p) { return p.get() == mark; });
    if (!alive || !mark->isVisible() || (resultBubbleVisible && resultBubbleVisible()))
        return;
    // The suggestions bubble gives way to the fix of the word (the popover closes it).
    if (mark->onClick)
        mark->onClick();
}

// The fix popover --------------------------------------------------------------------------------

void WritingChecks::openFixPopover(TextRange range, QRect anchor)
{
    // The word is cut from the text as it is now. A range that no longer fits opens nothing.
    if (!m_activeText || range.location + range.length > m_activeText->size())
        return;
    showFixPopover(m_activeText->mid(range.location, range.length), range, anchor);
}

// Lists the grammar fix first and then the dictionary's guesses without repeating it, so cutting
// the list to mostPopoverRows takes guesses from the end. The fix map has lower-case keys: "Their"
// is looked up as "their". An open popover and bubble are closed first, so the two are not on
// screen together.
void WritingChecks::showFixPopover(const QString& word, TextRange range, QRect anchor)
{
    closePopover();
    closeBubble();
    QStringList suggestions;
    if (const auto fix = m_grammarFixMap.constFind(word.toLower()); fix != m_grammarFixMap.cend())
        suggestions << *fix;
    if (m_parts.dictionary) {
        for (const QString& guess : m_parts.dictionary->guesses(word)) {
            if (!suggestions.contains(guess))
                suggestions << guess;
        }
    }
    if (suggestions.size() > mostPopoverRows)
        suggestions.resize(mostPopoverRows);
    if (!m_parts.panels.makePopover)
        return;
    // The word travels with the range, because the writer gets both and the text may have shifted
    // by the time the user chooses.
    m_popover = m_parts.panels.makePopover(suggestions, anchor, [weak = weak_from_this(), range, word](const QString& chosen) {
        if (auto self = weak.lock())
            self->applyChosenSuggestion(chosen, range, word);
    });
    if (m_popover)
        m_popover->show();
}

void WritingChecks::closePopover()
{
    if (m_popover)
        m_popover->close();
    m_popover.reset();
}

// Writes -----------------------------------------------------------------------------------------

void WritingChecks::applyChosenSuggestion(const QString& suggestion, TextRange range, const QString& word)
{
    auto owner = engine();
    // Without a field there is nowhere to write. Forgetting the last text makes the next tick
    // check the field again and redraw what was just cleared.
    if (!m_activeElement) {
        clearHighlights();
        if (owner)
            owner->forgetLastText();
        return;
    }
    const Element element = *m_activeElement;
    const QString key = word.toLower();
    // The whole corrected text is written only if the word is marked uneven, the pick is the
    // backend's fix and not a dictionary guess, and that answer was made for the very text now
    // active. Otherwise a single range is replaced.
    const bool wholeText = m_grammarUnevenWords.contains(key) && m_grammarFixMap.contains(key) && m_grammarFixMap.value(key) == suggestion
                           && m_grammarCorrectedText && m_grammarSourceText == m_activeText;
    clearHighlights();
    // Passes already scheduled for the old text compare it with lastText. Forgetting it stops them
    // from drawing underlines over the text being written.
    if (owner)
        owner->forgetLastText();
    // Holds back Direct passes until one of the finish methods clears it, so it is set before the
    // writer is called.
    m_writeInFlight = true;
    const std::weak_ptr<WritingChecks> weak = weak_from_this();
    if (wholeText) {
        const QString corrected = *m_grammarCorrectedText;
        // Stored with white space normalized because directSuggest compares in that form; without
        // this, the text just written could be offered for correction again.
        if (owner)
            owner->setLastHandled(normalizedWhitespace(corrected));
        m_parts.writer->replaceAllText(corrected, element, [weak, corrected](FieldWriter::WriteResult result) {
            if (auto self = weak.lock())
                self->finishFixWrite(result, corrected);
        });
        return;
    }
    // The text the fix leaves is handled: Direct mode suggests again only once the user changes it,
    // so fixing word after word is not interrupted by the bubble each time.
    if (owner && m_activeText) {
        // The word is located first as it may not be at the range; if it is not found, lastHandled
        // stays as it was. Fixing "teh" in "teh cat sat" stores "the cat sat". The replacement
        // works on a copy, since QString::replace changes its object and m_activeText must stay.
        if (const auto at = FieldWriter::locateSelection(word, range, *m_activeText))
            owner->setLastHandled(normalizedWhitespace(QString(*m_activeText).replace(at->location, at->length, suggestion)));
    }
    m_parts.writer->replaceRange(suggestion, range, word, element, [weak, suggestion](FieldWriter::WriteResult result) {
        if (auto self = weak.lock())
            self->finishWordWrite(result, suggestion);
    });
}

void WritingChecks::applySuggestion(const QString& text)
{
    if (!m_bubbleElement)
        return;
    // Copied before closeBubble, which resets m_bubbleElement.
    const Element element = *m_bubbleElement;
    if (auto owner = engine()) {
        owner->setLastHandled(normalizedWhitespace(text));
        owner->forgetLastText();
    }
    closeBubble();
    clearHighlights();
    m_writeInFlight = true;
    m_parts.writer->replaceAllText(text, element, [weak = weak_from_this(), text](FieldWriter::WriteResult result) {
        if (auto self = weak.lock())
            self->finishSuggestedTextWrite(result, text);
    });
}

// Logs the outcome alone and not the text, which is the user's own.
static void logOutcome(FieldWriter::WriteResult result)
{
    if (result != FieldWriter::WriteResult::applied)
        log::info(log::core(), result == FieldWriter::WriteResult::failed ? u"[WyvraAssistant] a fix could not be written"_s
                                                                         : u"[WyvraAssistant] a fix was written but not confirmed"_s);
}

void WritingChecks::copyPrivately(const QString& text)
{
    m_parts.clipboard.putPrivateText(text);
}

// Only a write read back as applied is a success; an unconfirmed one says so and leaves the text
// on the clipboard in case it did not land.
void WritingChecks::finishWordWrite(FieldWriter::WriteResult result, const QString& written)
{
    // Cleared whatever the result, or Direct passes would stay blocked. A single word that took
    // shows no toast, unlike the larger writes below.
    m_writeInFlight = false;
    logOutcome(result);
    if (result == FieldWriter::WriteResult::failed) {
        toast(QString::fromUtf8(fixFailedMessage));
    } else if (result == FieldWriter::WriteResult::unconfirmed) {
        copyPrivately(written);
        toast(QString::fromUtf8(unconfirmedMessage));
    }
}

// Reports a whole-text fix chosen in the popover. On failure nothing goes on the clipboard, as the
// field still holds the user's text and the underline can be used again after the next check.
void WritingChecks::finishFixWrite(FieldWriter::WriteResult result, const QString& written)
{
    m_writeInFlight = false;
    logOutcome(result);
    switch (result) {
    case FieldWriter::WriteResult::applied: toast(QString::fromUtf8(fixedMessage)); break;
    case FieldWriter::WriteResult::unconfirmed:
        copyPrivately(written);
        toast(QString::fromUtf8(unconfirmedMessage));
        break;
    case FieldWriter::WriteResult::failed: toast(QString::fromUtf8(fixFailedMessage)); break;
    }
}

// Differs from finishFixWrite on failure: applySuggestion has already closed the bubble, so the
// suggested text would be lost unless it were copied.
void WritingChecks::finishSuggestedTextWrite(FieldWriter::WriteResult result, const QString& written)
{
    m_writeInFlight = false;
    logOutcome(result);
    switch (result) {
    case FieldWriter::WriteResult::applied: toast(QString::fromUtf8(fixedMessage)); break;
    case FieldWriter::WriteResult::unconfirmed:
        copyPrivately(written);
        toast(QString::fromUtf8(unconfirmedMessage));
        break;
    case FieldWriter::WriteResult::failed:
        copyPrivately(written);
        toast(QString::fromUtf8(copiedMessage));
        break;
    }
}

// Wyvra suggests ---------------------------------------------------------------------------------

static QString requestTypeFor(const QString& sent)
{
    // Commands use smartAssist at any length; other text uses it up to segmentLength and
    // sentenceCorrection beyond that.
    return isAICommand(sent) || platform::characterCount(sent) <= AIClient::segmentLength ? u"smartAssist"_s : u"sentenceCorrection"_s;
}

// Handles a tap in two ways: a visible bubble is closed, otherwise the focused field is read and
// sent. Each reason to refuse has its own toast, so the user learns why nothing opened. Unlike
// Direct mode it ignores lastHandled, because the user asked.
void WritingChecks::suggestTapped()
{
    auto owner = engine();
    if (!owner)
        return;
    if (m_bubble && m_bubble->isVisible()) {
        closeBubble();
        return;
    }
    const std::optional<Element> element = m_parts.ax.focusedElement();
    // The order matters: && stops at the first false, so the value of a password field or of one
    // that fails the gate is not read here.
    const std::optional<QString> value = element && !m_parts.ax.isSecureField(*element) && owner->passesGate(*element)
                                             ? m_parts.ax.value(*element)
                                             : std::nullopt;
    if (!value) {
        toast(u"Click into a text field, then tap Wyvra suggests."_s);
        return;
    }
    const QString normalized = normalizedWhitespace(*value);
    if (normalized.isEmpty()) {
        toast(u"Type something first, then tap Wyvra suggests."_s);
        return;
    }
    // Punctuation does not count: "ok!" has 2 and is refused, "ok 7" has 3 and passes.
    if (letterCount(normalized) < 3) {
        toast(u"Type a few more letters, then tap Wyvra suggests."_s);
        return;
    }
    // Only the ends are trimmed, so line breaks inside reach the backend. This form also
    // identifies the bubble, while the normalized one serves for comparing.
    const QString sent = value->trimmed();
    if (platform::characterCount(sent) > longestTappedText) {
        toast(u"That text is too long to correct in one go — try a smaller selection."_s);
        return;
    }
    if (!isCheckableProse(normalized)) {
        toast(u"Wyvra skips code and links."_s);
        return;
    }
    if (closeResultBubble)
        closeResultBubble();
    if ((!m_bubble || m_bubble->original() != sent) && !m_popover) {
        closeBubble();
        LauncherPanel* pill = launcherPanel ? launcherPanel() : nullptr;
        // With no launcher pill the anchor stays unset, and showSuggestionBubble falls back to the
        // field's frame.
        const std::optional<QRect> anchor = pill ? std::optional(pill->frameGeometry()) : std::nullopt;
        if (auto bubble = showSuggestionBubble(*element, sent, anchor))
            bubble->showThinking(QString::fromUtf8(checkingMessage));
    }
    if (!m_parts.complete)
        return;
    m_parts.complete(requestTypeFor(sent), sent, isAICommand(sent), [weak = weak_from_this(), sent, normalized](AIClient::TextReply reply) {
        if (auto self = weak.lock())
            self->finishSuggestion(reply, sent, normalized);
    });
}

void WritingChecks::finishSuggestion(const AIClient::TextReply& reply, const QString& original, const QString& normalized)
{
    // An answer belongs to the bubble showing its source text. If that was closed or replaced
    // while the request ran, the answer is dropped.
    if (!m_bubble || m_bubble->original() != original)
        return;
    if (!reply.ok()) {
        m_bubble->setStatus(reply.error.message, true);
        return;
    }
    const QString answer = reply.text->trimmed();
    // An answer that differs in spacing alone is no suggestion: "see  you" against "see you"
    // counts as looking good.
    if (!answer.isEmpty() && normalizedWhitespace(answer) != normalized)
        m_bubble->setSuggestion(answer);
    else
        m_bubble->setStatus(QString::fromUtf8(lookingGoodMessage), false);
}

// Filters a Direct pass from cheap tests to costly ones, so that most repeats end before the
// backend is asked. The misspelled ranges must come from this same text, as spellCorrectedText
// applies them to it.
void WritingChecks::directSuggest(const Element& element, const QString& text, const QList<TextRange>& misspelled)
{
    auto owner = engine();
    if (!owner)
        return;
    const QString normalized = normalizedWhitespace(text);
    const QString sent = text.trimmed();
    if (platform::characterCount(normalized) < 4 || platform::characterCount(sent) > longestDirectText)
        return;
    // Stops a repeat for wording already applied, dismissed or found to need no change; a
    // difference in white space alone does not reopen it.
    if (owner->lastHandled() == normalized)
        return;
    // A bubble that already shows a result for this wording needs no second request. One still
    // thinking does not stop the pass.
    if (m_bubble && m_bubble->isVisible() && !m_bubble->isThinking() && normalizedWhitespace(m_bubble->original()) == normalized)
        return;
    if (!isCheckableProse(normalized))
        return;
    // Commands leave before the length test below: "write poem" has 10 characters and 2 words, too
    // short for prose, but is a complete request.
    if (isAICommand(normalized)) {
        if ((!m_bubble || m_bubble->original() != sent) && !m_popover) {
            closeBubble();
            if (auto bubble = showSuggestionBubble(element, sent, std::nullopt))
                bubble->showThinking(QString::fromUtf8(writingMessage));
        }
        requestCorrection(element, sent);
        return;
    }
    if (platform::characterCount(normalized) < 12 || normalized.split(u' ', Qt::SkipEmptyParts).size() < 3)
        return;
    // The dictionary's correction is shown at once, without waiting for the backend. The bubble
    // keeps the same source text, so applyCorrection can later replace the suggestion in place.
    if (!misspelled.isEmpty() && m_parts.dictionary) {
        const std::optional<QString> fixed = spellCorrectedText(text, misspelled, *m_parts.dictionary);
        if (fixed && normalizedWhitespace(*fixed) != normalized) {
            const QString shown = fixed->trimmed();
            if (m_bubble && m_bubble->original() == sent) {
                m_bubble->setSuggestion(shown);
            } else if (!m_popover) {
                closeBubble();
                if (auto bubble = showSuggestionBubble(element, sent, std::nullopt))
                    bubble->setSuggestion(shown);
            }
        }
    }
    requestCorrection(element, sent);
}

void WritingChecks::requestCorrection(const Element& element, const QString& sent)
{
    // During a pause after a failure nothing is asked, and cached answers wait as well.
    if (m_parts.now() < m_pausedUntil)
        return;
    const QString requestType = requestTypeFor(sent);
    // The type is part of the key, so answers of different kinds to one text stay apart. A cached
    // answer still goes through applyCorrection and its staleness checks.
    const QString key = requestType + u':' + sent;
    if (const auto cached = m_cache.value(key)) {
        applyCorrection(*cached, element, sent);
        return;
    }
    if (!m_parts.complete)
        return;
    m_parts.complete(requestType, sent, isAICommand(sent), [weak = weak_from_this(), element, sent, key](AIClient::TextReply reply) {
        if (auto self = weak.lock())
            self->finishCorrection(reply, element, sent, key);
    });
}

void WritingChecks::finishCorrection(const AIClient::TextReply& reply, const Element& element, const QString& sent, const QString& key)
{
    if (!reply.ok()) {
        // The pause depends on whether the user can act on the error, so that each new text typed
        // does not repeat a failing request.
        m_pausedUntil = m_parts.now() + (reply.error.actionable ? pauseAfterAccountProblem : pauseAfterFailure);
        // An actionable error is announced once and then stays quiet until a success or another
        // sort of failure resets the flag.
        if (reply.error.actionable && !m_pauseNoticeShown) {
            m_pauseNoticeShown = true;
            toast(u"Wyvra: "_s + reply.error.message);
        } else if (!reply.error.actionable) {
            m_pauseNoticeShown = false;
        }
        // Only a bubble still waiting shows the error; one that already offers a spelling
        // correction keeps it.
        if (m_bubble && m_bubble->original() == sent && m_bubble->isThinking())
            m_bubble->setStatus(reply.error.message, true);
        return;
    }
    // Far enough in the past that the pause test fails at once, so requests resume.
    m_pausedUntil = -1e18;
    m_pauseNoticeShown = false;
    const QString answer = reply.text->trimmed();
    if (answer.isEmpty())
        return;
    // Stored before the staleness checks, so an answer that comes too late is still at hand if the
    // user returns to that text.
    m_cache.store(answer, key);
    applyCorrection(answer, element, sent);
}

void WritingChecks::applyCorrection(const QString& corrected, const Element& element, const QString& sent)
{
    auto owner = engine();
    // Drops an answer to text the field no longer holds. lastText is trimmed here because sent was
    // trimmed before sending.
    if (!owner || !owner->lastText() || owner->lastText()->trimmed() != sent)
        return;
    const QString normalizedSent = normalizedWhitespace(sent);
    if (owner->lastHandled() == normalizedSent)
        return;
    if (normalizedWhitespace(corrected) == normalizedSent) {
        // Marks the text as needing no change, so the next Direct pass over it ends at the
        // lastHandled test instead of asking again.
        owner->setLastHandled(normalizedSent);
        if (m_bubble && m_bubble->original() == sent)
            closeBubble();
        return;
    }
    // Comes before the popover test below, so the underlines gain the grammar words even when no
    // bubble may open.
    setGrammarState(sent, corrected, *owner->lastText(), element);
    if (!m_bubble || m_bubble->original() != sent) {
        if (m_popover)
            return;
        closeBubble();
        showSuggestionBubble(element, sent, std::nullopt);
    }
    if (m_bubble)
        m_bubble->setSuggestion(corrected);
}

// Makes, wires and shows a bubble, and returns null if none may appear. The caller closes any
// earlier bubble first, as this only overwrites the stored pointer. The handlers hold weak
// pointers because this object owns the bubble, and strong ones would keep the two alive through
// each other.
std::shared_ptr<SuggestionBubble> WritingChecks::showSuggestionBubble(const Element& element, const QString& original,
                                                                      std::optional<QRect> anchor)
{
    if (!m_parts.panels.makeBubble)
        return nullptr;
    const std::optional<qint64> process = m_parts.ax.reader().processId(element);
    // In Direct mode a bubble opens unasked, so it must not appear over another program than the
    // field's. If either process is unknown, it is allowed.
    if (auto owner = engine(); owner && owner->directMode() && process) {
        const std::optional<qint64> front = m_parts.ax.reader().frontmostProcessId();
        if (front && *front != *process)
            return nullptr;
    }
    if (!anchor)
        anchor = m_parts.ax.elementFrame(element);
    auto bubble = m_parts.panels.makeBubble(original, anchor, m_savedBubbleTopLeft);
    if (!bubble)
        return nullptr;
    const std::weak_ptr<WritingChecks> weak = weak_from_this();
    bubble->onApply = [weak](const QString& text) {
        if (auto self = weak.lock())
            self->applySuggestion(text);
    };
    bubble->onRephrase = [weak] {
        if (auto self = weak.lock())
            self->rewriteSuggestion(u"rephrase"_s, std::nullopt);
    };
    bubble->onTone = [weak](const QString& tone) {
        if (auto self = weak.lock())
            self->rewriteSuggestion(u"tone"_s, tone);
    };
    bubble->onDismiss = [weak, original] {
        if (auto self = weak.lock())
            self->dismissSuggestion(original);
    };
    bubble->onUserMove = [weak](QPoint topLeft) {
        if (auto self = weak.lock())
            self->rememberBubbleTopLeft(topLeft);
    };
    // Answers no once the owner is gone, so the bubble gets no leave to cover a place that cannot
    // be tested.
    bubble->mayCover = [weak](QRect frame) {
        auto self = weak.lock();
        return self && !self->coversPasswordField(frame);
    };
    if (bubbleMade)
        bubbleMade(*bubble);
    bubble->show();
    m_bubble = bubble;
    m_bubbleElement = element;
    m_bubbleProcess = process;
    return bubble;
}

// The three fields describe one bubble and go together. Later answers then find no match, and
// applySuggestion has no field to write to.
void WritingChecks::closeBubble()
{
    if (m_bubble)
        m_bubble->close();
    m_bubble.reset();
    m_bubbleElement.reset();
    m_bubbleProcess.reset();
}

// Runs on ticks through the tickStarted hook, so a Direct mode bubble goes soon after the user
// switches programs. If the front program is unknown, the bubble stays.
void WritingChecks::closeBubbleOfProgramBehind()
{
    auto owner = engine();
    if (!owner || !owner->directMode() || !m_bubble || !m_bubbleProcess)
        return;
    const std::optional<qint64> front = m_parts.ax.reader().frontmostProcessId();
    if (front && *front != *m_bubbleProcess)
        closeBubble();
}

// Samples a grid of points and asks which element lies under each, stopping at the first password
// field.
bool WritingChecks::coversPasswordField(QRect frame) const
{
    if (frame.isEmpty())
        return false;
    // Three columns, a row every 16 pixels: no field is lower than that.
    const QRect inner = frame.adjusted(2, 2, -2, -2);
    QList<QPoint> points;
    // The last row is pinned to the bottom edge: for an inner area from 2 to 51 the rows are 2,
    // 18, 34, 50 and 51. A frame too flat for an inner area still gets one row, and the loop ends.
    for (int y = inner.top();; y = std::min(y + 16, inner.bottom())) {
        for (const int x : {inner.left(), inner.center().x(), inner.right()})
            points.append(QPoint(x, y));
        if (y >= inner.bottom())
            break;
    }
    std::optional<Element> last;
    for (const QPoint& point : points) {
        const std::optional<Element> element = m_parts.ax.elementAtPoint(point);
        // Neighbouring points mostly hit the same element, so a repeat of the last one is not
        // asked about again.
        if (!element || (last && *last == *element))
            continue;
        last = element;
        if (m_parts.ax.isSecureField(*element))
            return true;
    }
    return false;
}

void WritingChecks::dismissSuggestion(const QString& original)
{
    // Remembers the refused wording, so Direct mode leaves it alone until the user changes more
    // than white space. This precedes closing, because original may live in the bubble's own
    // handler.
    if (auto owner = engine())
        owner->setLastHandled(normalizedWhitespace(original));
    closeBubble();
}

void WritingChecks::rewriteSuggestion(const QString& kind, const std::optional<QString>& tone)
{
    if (!m_bubble)
        return;
    // Rewrites start from the user's own text and not from the suggestion on show, so repeated
    // rewrites do not drift from it.
    const QString original = m_bubble->original();
    m_bubble->setBusy(true, tone ? u"Rewriting in a %1 tone…"_s.arg(*tone) : u"Rephrasing…"_s);
    if (!m_parts.complete)
        return;
    // The presence of a tone chooses the request and its prompt; kind only decides the label in
    // finishRewrite.
    const QString requestType = tone ? u"smartAssist"_s : u"rephrase"_s;
    const QString prompt = tone ? u"Rewrite the following message in a "_s + *tone
                                      + u" tone. Keep the same meaning and language. Output ONLY the rewritten message:\n\n"_s + original
                                : original;
    m_parts.complete(requestType, prompt, false,
                     [weak = weak_from_this(), bubble = std::weak_ptr<SuggestionBubble>(m_bubble), kind, tone](AIClient::TextReply reply) {
                         if (auto self = weak.lock())
                             self->finishRewrite(reply, bubble, kind, tone);
                     });
}

void WritingChecks::finishRewrite(const AIClient::TextReply& reply, const std::weak_ptr<SuggestionBubble>& bubble, const QString& kind,
                                  const std::optional<QString>& tone)
{
    auto shown = bubble.lock();
    // Compares the bubble itself and not its text: a newer bubble for the same text must not
    // receive an answer it did not ask for.
    if (!shown || shown != m_bubble)
        return;
    showRewriteAnswer(*shown, reply, kind == u"rephrase"_s ? u"Rephrased"_s : capitalised(tone.value_or(QString())));
}

// Forgets a press without its release and cancels a waiting open, so no popover appears after the
// engine has stopped.
void WritingChecks::stopMouseWatch()
{
    m_markPress.reset();
    cancel(m_pendingMarkOpen);
    m_pendingMarkOpen.reset();
}

} // namespace wyvra::assistant
