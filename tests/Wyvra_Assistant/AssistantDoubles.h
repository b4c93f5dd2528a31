/*
 * Lets tests drive the helper without real time, other programs or a real panel. A test scripts
 * FakeReader by filling `fields` or calling focus(); code under test reads and writes them through
 * the Reader interface, and writes land in the same FakeField, where the test can look at them.
 * Time passes only through ManualScheduler::advance(), which runs deferred work inside the call
 * and keeps the manual clock in step. The trust switch and the chips panel are plain flags and
 * records that a test sets or inspects directly.
 */
#pragma once

#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/Scheduler.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/support/ManualClock.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Doubles of the helper's outside world: a scheduler on a manual clock, a scripted accessibility
// bus, a trust switch and a chips panel that records what it was asked to show.
namespace wyvra::testing {

using platform::accessibility::Element;

// Runs deferred work when the test moves time on, in order of due time, moving the installed
// manual clock along.
class ManualScheduler final : public assistant::Scheduler {
public:
    // Holds a reference, so the clock must outlive the scheduler.
    explicit ManualScheduler(ManualClock& clock) : m_clock(clock) {}

    // Both the queue entry and the handle given to the caller. Ownership is shared, so a handle
    // stays usable after the queue has dropped the item.
    struct Item final : Work {
        // A point in time on the scale of `m_now`, in seconds, not a delay.
        double due = 0;
        double interval = 0; // 0: runs once
        std::function<void()> work;
        bool cancelled = false;
        // Breaks ties between items due at the same time: the lower number runs first.
        qint64 order = 0;
        // Only marks the item, so work may cancel itself or others while advance() is walking the
        // queue; the entry is erased when advance() ends.
        void cancel() override { cancelled = true; }
        // Also true for a one-shot item once its work has started, because advance() marks it
        // before calling it.
        bool isCancelled() const override { return cancelled; }
    };

    std::shared_ptr<Work> after(double seconds, std::function<void()> work) override { return add(seconds, 0, std::move(work)); }
    // The first run comes after one full interval, not at once. An interval of 0 would make a
    // one-shot item, since only a positive one repeats.
    std::shared_ptr<Work> every(double seconds, std::function<void()> work) override { return add(seconds, seconds, std::move(work)); }

    // Moves time forward by `seconds`, running every item that falls due on the way.
    void advance(double seconds)
    {
        // Fixed before the loop, so work scheduled by running work still runs in this call if it
        // falls inside the window: in advance(10), an item due at 4 that calls after(4) gets its
        // follow-up run at 8.
        const double end = m_now + seconds;
        for (;;) {
            std::shared_ptr<Item> next;
            // Searched afresh on each pass, because the work just run may have added or cancelled
            // items.
            for (const auto& item : m_items) {
                // The tolerance absorbs rounding: 0.1 + 0.2 gives slightly more than 0.3, yet such
                // an item must still run in advance(0.3).
                if (!item->cancelled && item->due <= end + 1e-9
                    && (!next || item->due < next->due - 1e-9 || (std::abs(item->due - next->due) < 1e-9 && item->order < next->order)))
                    next = item;
            }
            if (!next)
                break;
            // Time moves before the work runs, so the work sees its own due time as the present
            // and delays it asks for count from there.
            move(next->due);
            if (next->interval > 0) {
                // Counted from the due time and set before the work runs: every(5) under
                // advance(12) runs at 5 and 10 and is left due at 15, unless the work cancels it.
                next->due += next->interval;
                // A new number puts the repeat behind items already waiting for the same moment.
                next->order = ++m_order;
            } else {
                // Without this mark the next pass would pick the same item again and the loop
                // would not end.
                next->cancelled = true;
            }
            auto work = next->work;
            work();
        }
        // The rest of the span passes even when nothing was due in it.
        move(end);
        std::erase_if(m_items, [](const auto& item) { return item->cancelled; });
    }

    // Items still waiting to run.
    int pending() const
    {
        // Cancelled items stay in the list until the next advance() ends, so they are filtered out
        // here. Repeating items count too.
        return int(std::count_if(m_items.begin(), m_items.end(), [](const auto& item) { return !item->cancelled; }));
    }
    int repeating() const
    {
        return int(std::count_if(m_items.begin(), m_items.end(),
                                 [](const auto& item) { return !item->cancelled && item->interval > 0; }));
    }
    double now() const { return m_now; }

private:
    std::shared_ptr<Work> add(double seconds, double interval, std::function<void()> work)
    {
        auto item = std::make_shared<Item>();
        item->due = m_now + seconds;
        item->interval = interval;
        item->work = std::move(work);
        item->order = ++m_order;
        m_items.push_back(item);
        return item;
    }
    void move(double to)
    {
        // The clock is given the difference rather than the absolute time, so it need not start at
        // 0 as `m_now` does.
        m_clock.advance(to - m_now);
        m_now = to;
    }

    ManualClock& m_clock;
    double m_now = 0;
    qint64 m_order = 0;
    std::vector<std::shared_ptr<Item>> m_items;
};

// One scripted element of another program.
struct FakeField {
    // The defaults describe an empty, focused, visible single-line field with a known frame, so a
    // test names only what differs.
    platform::accessibility::Role role = platform::accessibility::Role::text;
    platform::accessibility::States states{.focused = true, .editable = true, .singleLine = true, .showing = true};
    std::optional<QString> roleName;
    std::optional<QString> name;
    std::optional<QString> description;
    QHash<QString, QString> attributes;
    bool editableText = true;
    // An empty text is not the same as none: with nullopt, replaceText() refuses, as there is
    // nothing to cut into.
    std::optional<QString> text = QString();
    // Offsets here and in `caret` are counted in `unit`, with the end exclusive.
    std::optional<platform::accessibility::Span> selection;
    std::optional<int> caret;
    std::optional<QRect> extents = QRect(100, 200, 300, 24);
    qint64 pid = 4242;
    std::optional<QString> application = QStringLiteral("target");
    // Makes setText(), setSelection() and replaceText() return false; the attempts still count in
    // `writes`.
    bool refusesWrites = false;
    // Answers success to every write and changes nothing (a program that ignores the bus's writes).
    bool ignoresWrites = false;
    // Fails setSelection() alone; writes of text still go through.
    bool refusesSelection = false;
    // Turns straight quotes into curly ones, as some editors do while typing.
    bool curlsQuotes = false;
    platform::accessibility::OffsetUnit unit = platform::accessibility::OffsetUnit::characters;
};

class FakeReader final : public platform::accessibility::Reader {
public:
    // Keyed by the element's identity. An element whose id is not in the map is answered with
    // nullopt or a neutral default, as if it had gone.
    std::map<QString, FakeField> fields;
    std::optional<QString> focused;
    std::optional<qint64> frontmost;
    // Counts calls of text(), answered or not. A read held by `answersLater` is not counted here
    // but in `readsLater`.
    int textReads = 0;
    // The next reads of a text go unanswered (the program is busy, the call times out).
    int unansweredTextReads = 0;
    int attributeReads = 0;

    Element element(const QString& id) const { return Element(id, nullptr); }
    // Adds a field and gives it the focus.
    Element focus(const QString& id, FakeField field = {})
    {
        // Replaces a field already stored under this id entirely, its text included.
        fields[id] = std::move(field);
        focused = id;
        return element(id);
    }

    std::optional<Element> focusedElement() override
    {
        if (!focused || !fields.contains(*focused))
            return std::nullopt;
        return element(*focused);
    }
    platform::accessibility::Role role(const Element& e) override { return get(e) ? get(e)->role : platform::accessibility::Role::other; }
    std::optional<QString> roleName(const Element& e) override { return read(e, &FakeField::roleName); }
    std::optional<QString> name(const Element& e) override { return read(e, &FakeField::name); }
    std::optional<QString> description(const Element& e) override { return read(e, &FakeField::description); }
    std::optional<QString> attribute(const Element& e, const QString& name) override
    {
        // Counted before the lookup, so a query for a missing attribute counts as well.
        ++attributeReads;
        if (!get(e) || !get(e)->attributes.contains(name))
            return std::nullopt;
        return get(e)->attributes.value(name);
    }
    platform::accessibility::States states(const Element& e) override { return get(e) ? get(e)->states : platform::accessibility::States{}; }
    platform::accessibility::OffsetUnit offsetUnit(const Element& e) override { return get(e) ? get(e)->unit : platform::accessibility::OffsetUnit::characters; }
    bool hasEditableText(const Element& e) override { return get(e) && get(e)->editableText; }
    std::optional<QString> text(const Element& e) override
    {
        ++textReads;
        // Each unanswered call uses up one: set to 2, two reads give nullopt and the third gives
        // the field's text.
        if (unansweredTextReads > 0) {
            --unansweredTextReads;
            // As the real bus: a call that waited for its timeout leaves the program alone a while.
            stalled = stalled || stallWhenUnanswered;
            return std::nullopt;
        }
        return read(e, &FakeField::text);
    }
    // Reads that do not wait: answered at once as a read of the text, or, with `answersLater`, held
    // until answerReads() (the program answers through the event loop).
    bool answersLater = false;
    int readsLater = 0;
    std::vector<std::function<void()>> heldReads;
    // Answered at once, the read goes through text() and so shares its counter and its unanswered
    // reads. Held, it bypasses both and looks the field up only in answerReads(), so `done` gets
    // the text as it is by then.
    void readText(const Element& e, std::function<void(std::optional<QString>)> done) override
    {
        ++readsLater;
        if (!answersLater) {
            done(text(e));
            return;
        }
        heldReads.push_back([this, e, done = std::move(done)] { done(read(e, &FakeField::text)); });
    }
    void answerReads()
    {
        // Emptied before the answers run, so a read started by an answer waits for the next
        // answerReads() instead of growing the list being walked.
        const auto held = std::exchange(heldReads, {});
        for (const auto& answer : held)
            answer();
    }
    std::optional<platform::accessibility::Span> selection(const Element& e) override { return get(e) ? get(e)->selection : std::nullopt; }
    std::optional<int> caretOffset(const Element& e) override { return get(e) ? get(e)->caret : std::nullopt; }
    std::optional<QRect> extents(const Element& e) override { return get(e) ? get(e)->extents : std::nullopt; }
    std::optional<QRect> rangeExtents(const Element& e, platform::accessibility::Span range) override
    {
        if (!get(e) || !get(e)->extents)
            return std::nullopt;
        // A fixed-width layout of 8 pixels per offset: range 2 to 5 in the default field gives x
        // 116, y 200 and width 24.
        return QRect(get(e)->extents->x() + range.start * 8, get(e)->extents->y(), (range.end - range.start) * 8, 18);
    }
    bool setText(const Element& e, const QString& text) override
    {
        // Attempts are counted, so refused and ignored writes show up too.
        ++writes;
        if (!get(e) || get(e)->refusesWrites)
            return false;
        if (get(e)->ignoresWrites)
            return true;
        store(e, text);
        // The caret goes behind the last character, a surrogate pair counting as one.
        fields[e.identity()].caret = int(text.toUcs4().size());
        return true;
    }
    bool setSelection(const Element& e, platform::accessibility::Span range) override
    {
        ++writes;
        FakeField* field = get(e);
        if (!field || field->refusesSelection || field->refusesWrites)
            return false;
        if (field->ignoresWrites)
            return true;
        // An empty range clears the selection and just places the caret.
        field->selection = range.end > range.start ? std::optional(range) : std::nullopt;
        field->caret = range.end;
        return true;
    }
    bool replaceText(const Element& e, platform::accessibility::Span range, const QString& text) override
    {
        ++writes;
        FakeField* field = get(e);
        if (!field || !field->editableText || field->refusesWrites || !field->text)
            return false;
        if (field->ignoresWrites)
            return true;
        // Offsets are turned into QString positions first, since left() and mid() count UTF-16
        // units. Replacing 0 to 4 of "Helo you" by "Hello" gives "Hello you" with the caret at 5.
        const QString current = *field->text;
        const qsizetype from = platform::accessibility::utf16Position(current, range.start, field->unit);
        const qsizetype to = platform::accessibility::utf16Position(current, range.end, field->unit);
        store(e, current.left(from) + text + current.mid(to));
        field->selection.reset();
        // Measured in the stored text. Position `from + text.size()` still fits there because
        // store() swaps quotes one for one.
        field->caret = platform::accessibility::offsetOf(*field->text, from + text.size(), field->unit);
        return true;
    }
    // What a paste (Ctrl+V) does in the program: the text replaces the selection.
    void paste(const QString& id, const QString& text)
    {
        // Goes past the refusing and ignoring flags and is not counted in `writes`, as a paste
        // does not come over the bus. Without a selection the text goes in at the caret, and
        // without a caret at the end.
        FakeField& field = fields[id];
        const QString current = field.text.value_or(QString());
        qsizetype from = current.size(), to = current.size();
        if (field.selection) {
            from = platform::accessibility::utf16Position(current, field.selection->start, field.unit);
            to = platform::accessibility::utf16Position(current, field.selection->end, field.unit);
        } else if (field.caret) {
            from = to = platform::accessibility::utf16Position(current, *field.caret, field.unit);
        }
        store(element(id), current.left(from) + text + current.mid(to));
        field.selection.reset();
    }
    void selectAll(const QString& id)
    {
        FakeField& field = fields[id];
        field.selection = platform::accessibility::Span{0, platform::accessibility::offsetOf(field.text.value_or(QString()), field.text.value_or(QString()).size(), field.unit)};
    }
    int writes = 0;
    // The element under every point; the focused one when not set.
    std::optional<QString> atPoint;
    // Which element holds which.
    std::map<QString, QString> parents;
    std::optional<Element> parent(const Element& e) override
    {
        const auto found = parents.find(e.identity());
        return found == parents.end() ? std::nullopt : std::optional(element(found->second));
    }
    std::optional<Element> elementAtPoint(QPoint) override
    {
        if (atPoint && fields.contains(*atPoint))
            return element(*atPoint);
        return focusedElement();
    }
    std::optional<qint64> processId(const Element& e) override { return get(e) ? std::optional(get(e)->pid) : std::nullopt; }
    std::optional<QString> applicationName(const Element& e) override { return read(e, &FakeField::application); }
    std::optional<qint64> frontmostProcessId() override { return frontmost; }
    // A program lately kept the bus waiting.
    bool stalled = false;
    bool stallWhenUnanswered = false;
    bool isStalled() override { return stalled; }
    // A bus that sends news of changes; `tell()` sends one.
    bool sendsNews = false;
    std::function<void()> listener;
    bool watchChanges(std::function<void()> changed) override
    {
        // Kept even when the result is false, so tell() reaches the listener either way; the
        // result only says whether news can be relied on.
        listener = std::move(changed);
        return sendsNews;
    }
    void tell() const
    {
        if (listener)
            listener();
    }

private:
    void store(const Element& e, QString text)
    {
        // Swaps one UTF-16 unit for one, through the whole text and not just the inserted part.
        // The element must exist, which callers make sure of first.
        if (get(e)->curlsQuotes)
            text.replace(u'\'', QChar(0x2019));
        fields[e.identity()].text = std::move(text);
    }
    FakeField* get(const Element& e)
    {
        // The pointer stays valid while other fields are added, because std::map does not move its
        // entries; replaceText() goes on using it after store().
        auto found = fields.find(e.identity());
        return found == fields.end() ? nullptr : &found->second;
    }
    std::optional<QString> read(const Element& e, std::optional<QString> FakeField::*member)
    {
        return get(e) ? get(e)->*member : std::nullopt;
    }
};

class FakeTrust final : public assistant::AccessibilityTrust {
public:
    bool trusted = true;
    int prompts = 0;
    bool isTrusted() override { return trusted; }
    // Counts the request and leaves `trusted` alone; a test grants trust itself.
    void prompt() override { ++prompts; }
};

struct ShownChips {
    QStringList values;
    QString kind;
    QRect anchor;
};

class RecordingChips final : public assistant::FillChips {
public:
    // The records are shared with the test, so they can still be read after the panel has been
    // destroyed.
    explicit RecordingChips(std::shared_ptr<QList<ShownChips>> shown, std::shared_ptr<std::function<void(QString)>> pick)
        : m_shown(std::move(shown)), m_pick(std::move(pick))
    {
    }
    void show(const QStringList& values, const QString& kind, QRect anchor, std::function<void(QString)> onPick) override
    {
        // Each call adds a record, but only the latest callback is kept; a test picks a value by
        // calling it.
        m_shown->append({values, kind, anchor});
        *m_pick = std::move(onPick);
        m_visible = true;
    }
    // Leaves the records and the callback in place.
    void hide() override { m_visible = false; }
    bool isVisible() const override { return m_visible; }

private:
    std::shared_ptr<QList<ShownChips>> m_shown;
    std::shared_ptr<std::function<void(QString)>> m_pick;
    bool m_visible = false;
};

} // namespace wyvra::testing
