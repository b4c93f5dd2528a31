/*
 * Replaces part or all of the text in another program's field and reports whether it was applied,
 * failed or could not be confirmed. It begins with direct accessibility writes and falls back to
 * pasting through the clipboard. Between steps the field is compared with its text before the
 * write and the text expected after it, and a fallback is held back once the field shows some
 * other change, so the text is not entered twice. Waiting is done with scheduled callbacks that
 * hold the writer weakly: if it is destroyed midway, the pending steps stop and the completion may
 * never run.
 */
#include "Wyvra_Assistant/FieldWriter.h"

#include "Wyvra_Assistant/TextRules.h"

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

// The writer must be owned by a shared_ptr, because weak_from_this gives its scheduled callbacks
// nothing to lock otherwise.
std::shared_ptr<FieldWriter> FieldWriter::make(Parts parts)
{
    return std::shared_ptr<FieldWriter>(new FieldWriter(std::move(parts)));
}

// Lets a field that rewrites punctuation still match: curly quotes, long dashes, the ellipsis
// character and no-break spaces become plain ones, then whitespace is normalized. The result is
// for comparing only and is never written to a field.
QString FieldWriter::foldTypography(const QString& text)
{
    QString out = text;
    out.replace(QChar(0x2018), u'\'');
    out.replace(QChar(0x2019), u'\'');
    out.replace(QChar(0x201C), u'"');
    out.replace(QChar(0x201D), u'"');
    out.replace(QChar(0x2013), u'-');
    out.replace(QChar(0x2014), u'-');
    out.replace(QString(QChar(0x2026)), u"..."_s);
    out.replace(QChar(0x00A0), u' ');
    return normalizedWhitespace(out);
}

// The order of the tests matters. Expected comes first, so a replacement equal to the old text
// counts as landed. Previous comes before the folded comparison, so when only a straight quote is
// to become a curly one, the untouched field reads as unchanged and not as landed.
FieldWriter::FieldState FieldWriter::stateOf(const std::optional<QString>& value, const QString& previous, const QString& expected)
{
    if (!value)
        return FieldState::unreadable;
    if (*value == expected)
        return FieldState::landed;
    if (*value == previous)
        return FieldState::unchanged;
    return foldTypography(*value) == foldTypography(expected) ? FieldState::landed : FieldState::changed;
}

FieldWriter::FieldState FieldWriter::checkField(const Element& element, const std::optional<QString>& previous,
                                                const std::optional<QString>& expected) const
{
    if (!previous || !expected)
        return FieldState::unreadable;
    return stateOf(m_parts.ax.value(element), *previous, *expected);
}

// A program may expose its focused field as a different element after an update. Another element
// is accepted only if it belongs to the same process and holds exactly the given text; with no
// known text, only the identical element passes.
bool FieldWriter::isStillFocused(const Element& element, const std::optional<QString>& text) const
{
    const std::optional<Element> focused = m_parts.ax.focusedElement();
    if (!focused)
        return false;
    if (*focused == element)
        return true;
    const auto focusedPid = m_parts.ax.reader().processId(*focused);
    const auto pid = m_parts.ax.reader().processId(element);
    return focusedPid && pid && *focusedPid == *pid && text && m_parts.ax.value(*focused) == *text;
}

// Finds where the selected text is now. For "cat" stored at 4 with length 3, "the cat sat" keeps
// the stored range, while in "see the cat sat" position 4 holds "the", so the search returns 8.
// The stored range also holds when only whitespace differs.
std::optional<TextRange> FieldWriter::locateSelection(const QString& text, TextRange stored, const QString& field)
{
    if (stored.location >= 0 && stored.length >= 0 && stored.location + stored.length <= field.size()) {
        const QString there = field.mid(stored.location, stored.length);
        if (there == text || normalizedWhitespace(there) == normalizedWhitespace(text))
            return stored;
    }
    // An empty string would be found at position 0 of any field, so an insertion point is accepted
    // only at its stored place.
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype first = field.indexOf(text);
    if (first < 0)
        return std::nullopt;
    if (field.indexOf(text, first + text.size()) >= 0)
        return std::nullopt;   // twice: which one is meant cannot be told
    return TextRange{first, text.size()};
}

// A refused request still succeeds if the field already has exactly this selection.
bool FieldWriter::selectRange(TextRange range, const Element& element) const
{
    if (m_parts.ax.setSelectedRange(element, range))
        return true;
    return m_parts.ax.selectedRange(element) == range;
}

void FieldWriter::pollUntil(std::function<bool()> done, double deadline, std::function<void()> next)
{
    // While the program keeps the bus waiting (often still reading the clipboard for the paste) its
    // field is not asked: a missing answer is no verdict. It gets a while past the window to answer.
    const bool stalled = m_parts.ax.reader().isStalled();
    // While the reader is stalled, done is not called and only the longer limit can end the wait.
    // next runs in either case and is not told why, so it has to look at the field itself.
    if ((!stalled && (done() || m_parts.now() >= deadline)) || m_parts.now() >= deadline + stallAllowance) {
        next();
        return;
    }
    m_parts.scheduler.after(pollInterval, [weak = weak_from_this(), done = std::move(done), deadline, next = std::move(next)]() mutable {
        if (auto self = weak.lock())
            self->pollUntil(std::move(done), deadline, std::move(next));
    });
}

// Bundles two ways to compare the field with the same pair of texts: now waits for the program's
// answer, later delivers it through a callback. Both hold the writer weakly, so copies kept in
// timers do not extend its life. With the writer gone, now says unreadable and later drops its
// callback.
FieldWriter::Check FieldWriter::checkOf(const Element& element, const std::optional<QString>& previous, const std::optional<QString>& expected)
{
    const std::weak_ptr<FieldWriter> weak = weak_from_this();
    Check check;
    check.now = [weak, element, previous, expected] {
        auto self = weak.lock();
        return self ? self->checkField(element, previous, expected) : FieldState::unreadable;
    };
    check.later = [weak, element, previous, expected](std::function<void(FieldState)> done) {
        auto self = weak.lock();
        if (!self)
            return;
        // Without both texts there is nothing to compare, so the field is not read and the
        // callback runs at once.
        if (!previous || !expected) {
            done(FieldState::unreadable);
            return;
        }
        // The texts are copied into the callback, since the answer may come after this Check and
        // even the writer are gone.
        self->m_parts.ax.reader().readText(element, [previous = *previous, expected = *expected, done = std::move(done)](
                                                        const std::optional<QString>& value) { done(stateOf(value, previous, expected)); });
    };
    return check;
}

// Waits for the field to leave its old text, then decides. Only a field that is still unchanged
// moves on to the next way of writing; changed or unreadable ends as unconfirmed, because a second
// write could double the text.
void FieldWriter::continueAfterCheck(Check check, std::function<void()> nextStep, Completion completion)
{
    const auto verify = [check, nextStep = std::move(nextStep), completion = std::move(completion)] {
        switch (check()) {
        case FieldState::landed: completion(WriteResult::applied); break;
        case FieldState::unchanged: nextStep(); break;
        case FieldState::changed:
        case FieldState::unreadable: completion(WriteResult::unconfirmed); break;
        }
    };
    pollUntil([check] { return check() != FieldState::unchanged; }, m_parts.now() + verifyWindow, verify);
}

// Replaces one range in up to two ways: setting the selected text directly, then reselecting and
// pasting. An expected text that is missing or ambiguous in a readable field ends in failure
// before anything is written.
void FieldWriter::replaceRange(const QString& replacement, TextRange range, const QString& expected, const Element& element,
                               Completion completion)
{
    const std::optional<QString> previous = m_parts.ax.value(element);
    TextRange target = range;
    std::optional<QString> result;
    // If the field cannot be read, the given range is used as it stands and result stays empty, so
    // later checks answer unreadable.
    if (previous) {
        const auto located = locateSelection(expected, range, *previous);
        if (!located) {
            completion(WriteResult::failed);
            return;
        }
        target = *located;
        // Works on a copy to get the whole text to expect: "the cat sat" with range 4, length 3
        // and "dog" gives "the dog sat".
        result = QString(*previous).replace(target.location, target.length, replacement);
    }
    if (!selectRange(target, element)) {
        completion(WriteResult::failed);
        return;
    }
    const bool written = m_parts.ax.setSelectedText(element, replacement, previous);
    Check check = checkOf(element, previous, result);
    auto fallback = [weak = weak_from_this(), replacement, target, element, previous, check, completion] {
        if (auto self = weak.lock())
            self->reselectThenPaste(replacement, target, element, previous, check, completion);
    };
    if (previous && written) {
        continueAfterCheck(check, fallback, completion);
        return;
    }
    // The program accepted the write but the field cannot be compared. Pasting as well might
    // insert the text a second time, so the result stays unconfirmed.
    if (!previous && written) {
        completion(WriteResult::unconfirmed);
        return;
    }
    fallback();
}

// The paste key goes to whatever has the focus, so both the focus and the selection are
// established again before it. A failure here leaves the clipboard untouched.
void FieldWriter::reselectThenPaste(const QString& replacement, TextRange target, const Element& element,
                                    const std::optional<QString>& previous, Check check, Completion completion)
{
    if (!isStillFocused(element, previous) || !selectRange(target, element)) {
        completion(WriteResult::failed);
        return;
    }
    const bool previousKnown = previous.has_value();
    m_parts.scheduler.after(keyWait, [weak = weak_from_this(), replacement, previousKnown, check, completion] {
        if (auto self = weak.lock())
            self->pasteIfStillUnchanged(replacement, previousKnown, check, completion);
    });
}

// Tries up to three ways in turn: setting the value, selecting everything and setting the selected
// text, then the select-all key with a paste. They share one Check made from the text before the
// first attempt, so a late result of an earlier way is still recognized. An unreadable field skips
// the first way.
void FieldWriter::replaceAllText(const QString& text, const Element& element, Completion completion)
{
    const std::optional<QString> previous = m_parts.ax.value(element);
    Check check = checkOf(element, previous, text);
    auto stepB = [weak = weak_from_this(), text, element, previous, check, completion] {
        if (auto self = weak.lock())
            self->selectAllThenInsert(text, element, previous, check, completion);
    };
    if (previous && m_parts.ax.setValue(element, text)) {
        continueAfterCheck(check, stepB, completion);
        return;
    }
    stepB();
}

void FieldWriter::selectAllThenInsert(const QString& text, const Element& element, const std::optional<QString>& previous, Check check,
                                      Completion completion)
{
    // Read again, because the selection has to cover the field's present length, which may differ
    // from the length before the first attempt.
    const std::optional<QString> now = m_parts.ax.value(element);
    const TextRange all{0, now ? now->size() : 0};
    auto stepC = [weak = weak_from_this(), text, element, previous, check, completion] {
        if (auto self = weak.lock())
            self->selectAllKeyThenPaste(text, element, previous, check, completion);
    };
    // The text is inserted only if the selection was accepted; otherwise it would land beside the
    // old content.
    if (!m_parts.ax.setSelectedRange(element, all, now) || !m_parts.ax.setSelectedText(element, text, now)) {
        stepC();
        return;
    }
    if (!previous) {
        completion(WriteResult::unconfirmed);
        return;
    }
    continueAfterCheck(check, stepC, completion);
}

void FieldWriter::selectAllKeyThenPaste(const QString& text, const Element& element, const std::optional<QString>& previous, Check check,
                                        Completion completion)
{
    // Checked before the key is sent, since select-all followed by a paste would overwrite the
    // content of whichever field has the focus.
    if (!isStillFocused(element, previous)) {
        completion(WriteResult::failed);
        return;
    }
    m_parts.keys.post(KeySender::Key::selectAll);
    const bool previousKnown = previous.has_value();
    m_parts.scheduler.after(keyWait, [weak = weak_from_this(), text, previousKnown, check, completion] {
        if (auto self = weak.lock())
            self->pasteIfStillUnchanged(text, previousKnown, check, completion);
    });
}

// A last look before the clipboard is used, in case an earlier write arrived during the key wait.
// Unlike in continueAfterCheck, unreadable does not stop here: a field that was never readable can
// still be pasted into.
void FieldWriter::pasteIfStillUnchanged(const QString& text, bool previousKnown, Check check, Completion completion)
{
    switch (check()) {
    case FieldState::landed: completion(WriteResult::applied); return;
    case FieldState::changed: completion(WriteResult::unconfirmed); return;
    case FieldState::unchanged:
    case FieldState::unreadable: break;
    }
    // With no known earlier text an empty Check is passed, which makes pasteText wait a fixed time
    // and report unconfirmed.
    pasteText(text, previousKnown ? check : Check(), std::move(completion));
}

// The order is fixed: the user's clipboard is saved before it is replaced, the change count is
// taken once our text is in place so that it identifies our content, and the paste key comes last.
void FieldWriter::pasteText(const QString& text, Check check, Completion completion)
{
    Clipboard::Snapshot saved = m_parts.clipboard.snapshot();
    m_parts.clipboard.putPrivateText(text);
    const quint64 ours = m_parts.clipboard.changeCount();
    m_parts.keys.post(KeySender::Key::paste);
    if (!check) {
        m_parts.scheduler.after(uncheckedPasteWait, [weak = weak_from_this(), saved, ours, completion] {
            if (auto self = weak.lock())
                self->finishPaste(saved, ours, WriteResult::unconfirmed, completion);
        });
        return;
    }
    // The program reads the clipboard from us as it pastes, while a read of its field would have
    // us wait for it (and it for us, until one gives up and the paste comes out empty): nothing is
    // asked of it until it has read the clipboard, or the paste's whole window passed. From then on
    // its field is read without waiting, so the clipboard is served the whole time, and the tick
    // asks nothing of the program until the paste's outcome is known.
    const double posted = m_parts.now();
    // Stays set until finishPaste clears it, so every checked paste has to end there.
    m_pasting = true;
    auto checkPaste = [weak = weak_from_this(), check, saved, ours, completion, posted] {
        if (auto self = weak.lock())
            self->awaitPaste(check, saved, ours, completion, posted);
    };
    waitForRead(posted + pasteWindow, std::move(checkPaste));
}

// Reads the field until the paste shows or its window passed. While the program keeps the bus
// waiting (often still reading the clipboard) it is not asked: a missing answer is no verdict, and
// it gets a while past the window to answer.
void FieldWriter::awaitPaste(Check check, Clipboard::Snapshot saved, quint64 ours, Completion completion, double posted)
{
    const double deadline = posted + pasteWindow;
    const std::weak_ptr<FieldWriter> weak = weak_from_this();
    auto settle = [weak, check, saved, ours, completion, posted] {
        auto self = weak.lock();
        if (!self)
            return;
        // The zero delay lets the current callback return before settlePaste starts its own read.
        self->m_parts.scheduler.after(0, [weak, check, saved, ours, completion, posted] {
            if (auto self = weak.lock())
                self->settlePaste(check, saved, ours, completion, posted);
        });
    };
    auto again = [weak, check, saved, ours, completion, posted] {
        auto self = weak.lock();
        if (!self)
            return;
        self->m_parts.scheduler.after(pollInterval, [weak, check, saved, ours, completion, posted] {
            if (auto self = weak.lock())
                self->awaitPaste(check, saved, ours, completion, posted);
        });
    };
    if (m_parts.now() >= deadline + stallAllowance) {
        settle();
        return;
    }
    if (m_parts.ax.reader().isStalled()) {
        again();
        return;
    }
    check.later([weak, deadline, settle, again](FieldState state) {
        auto self = weak.lock();
        if (!self)
            return;
        // Landed or changed ends the watch early. Unchanged or unreadable before the deadline only
        // means that another round is needed.
        if (state == FieldState::landed || state == FieldState::changed || self->m_parts.now() >= deadline)
            settle();
        else
            again();
    });
}

// A read that went unanswered here most likely met the program still asking us for more of the
// clipboard: it is asked again, not taken as the outcome, while the allowance past the window lasts.
void FieldWriter::settlePaste(Check check, Clipboard::Snapshot saved, quint64 ours, Completion completion, double posted)
{
    check.later([weak = weak_from_this(), check, saved, ours, completion, posted](FieldState state) {
        auto self = weak.lock();
        if (!self)
            return;
        if (state == FieldState::unreadable && self->m_parts.ax.reader().isStalled()
            && self->m_parts.now() < posted + pasteWindow + stallAllowance) {
            self->awaitPaste(check, saved, ours, completion, posted);
            return;
        }
        WriteResult outcome = WriteResult::unconfirmed;
        switch (state) {
        case FieldState::landed: outcome = WriteResult::applied; break;
        // The old text is still there after the paste's whole window, so the paste counts as
        // failed and finishPaste may give the clipboard back.
        case FieldState::unchanged: outcome = WriteResult::failed; break;
        case FieldState::changed:
        case FieldState::unreadable: outcome = WriteResult::unconfirmed; break;
        }
        self->finishPaste(saved, ours, outcome, completion);
    });
}

// Polls until our clipboard text has been fetched or the deadline passes, and continues the same
// way in both cases. A program that never reads the clipboard only delays the first check.
void FieldWriter::waitForRead(double deadline, std::function<void()> next)
{
    if (m_parts.clipboard.wasRead() || m_parts.now() >= deadline) {
        next();
        return;
    }
    m_parts.scheduler.after(pollInterval, [weak = weak_from_this(), deadline, next = std::move(next)]() mutable {
        if (auto self = weak.lock())
            self->waitForRead(deadline, std::move(next));
    });
}

void FieldWriter::finishPaste(Clipboard::Snapshot saved, quint64 ours, WriteResult outcome, Completion completion)
{
    m_pasting = false;
    // Unconfirmed, the program may still be about to paste: putting the old clipboard back now could
    // hand it the user's clipboard instead of the fix, so ours stays there (marked secret).
    if (outcome != WriteResult::unconfirmed) {
        m_parts.scheduler.after(restoreDelay, [weak = weak_from_this(), saved, ours] {
            auto self = weak.lock();
            // An equal count means the clipboard still holds our text. If the user copied
            // something during the delay, the count differs and the old snapshot must not
            // overwrite it.
            if (self && self->m_parts.clipboard.changeCount() == ours)
                self->m_parts.clipboard.restore(saved);
        });
    }
    // Runs without waiting for the delayed restore, so our text can still be on the clipboard when
    // the caller hears the outcome.
    completion(outcome);
}

} // namespace wyvra::assistant
