#pragma once

#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/Scheduler.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::assistant {

// The desktop's clipboard as the last-resort writer needs it: saved whole, put back, and a count
// that moves whenever anyone puts something on it.
class Clipboard {
public:
    // Every format of what is on the clipboard (X11 holds one item).
    using Snapshot = QList<QPair<QString, QByteArray>>;

    virtual ~Clipboard() = default;
    virtual Snapshot snapshot() = 0;
    // An empty snapshot leaves the clipboard empty.
    virtual void restore(const Snapshot& snapshot) = 0;
    // Puts the text there marked as a secret, so clipboard managers keep no copy.
    virtual void putPrivateText(const QString& text) = 0;
    virtual quint64 changeCount() = 0;
    // Whether another program has read what we put there last (a paste reads it).
    virtual bool wasRead() { return true; }
};

// Synthetic key presses to whichever program has the keyboard focus.
class KeySender {
public:
    enum class Key { selectAll, paste };   // Ctrl+A, Ctrl+V
    virtual ~KeySender() = default;
    virtual void post(Key key) = 0;
};

// The only way the helper changes another program's text. Each write is read back; the means grow
// stronger step by step (the value, the selection, a select-all, a paste through the clipboard).
// Main thread only; the waits are scheduled, never slept. A writer that is destroyed mid-write stops
// without calling the completion.
class FieldWriter final : public std::enable_shared_from_this<FieldWriter> {
public:
    enum class WriteResult : quint8 { applied = 0, unconfirmed = 1, failed = 2 };
    enum class FieldState : quint8 { landed = 0, unchanged = 1, changed = 2, unreadable = 3 };
    using Completion = std::function<void(WriteResult)>;

    static constexpr double verifyWindow = 0.35;
    static constexpr double pollInterval = 0.05;
    static constexpr double keyWait = 0.08;
    static constexpr double pasteWindow = 1.2;
    static constexpr double uncheckedPasteWait = 0.5;
    static constexpr double restoreDelay = 0.25;
    // How long past a window the writer waits for a program that keeps the bus waiting.
    static constexpr double stallAllowance = 3.0;

    struct Parts {
        AXElementHelpers& ax;
        Scheduler& scheduler;
        Clipboard& clipboard;
        KeySender& keys;
        // Seconds on a clock that moves with the scheduler.
        std::function<double()> now;
    };

    static std::shared_ptr<FieldWriter> make(Parts parts);

    // Replaces `expected`, found at or near `range`, by the replacement.
    void replaceRange(const QString& replacement, TextRange range, const QString& expected, const Element& element, Completion completion);
    void replaceAllText(const QString& text, const Element& element, Completion completion);

    FieldState checkField(const Element& element, const std::optional<QString>& previous, const std::optional<QString>& expected) const;
    bool isStillFocused(const Element& element, const std::optional<QString>& text) const;
    bool selectRange(TextRange range, const Element& element) const;
    static QString foldTypography(const QString& text);
    static std::optional<TextRange> locateSelection(const QString& text, TextRange stored, const QString& field);
    // A paste is on its way: the program is reading the clipboard from us.
    bool isPasting() const { return m_pasting; }

private:
    explicit FieldWriter(Parts parts) : m_parts(std::move(parts)) {}
    // The field's state against the text before and the text wanted: read at once, or (after a
    // paste, while the program may still be reading our clipboard) read without waiting.
    struct Check {
        std::function<FieldState()> now;
        std::function<void(std::function<void(FieldState)>)> later;
        FieldState operator()() const { return now(); }
        explicit operator bool() const { return bool(now); }
    };
    static FieldState stateOf(const std::optional<QString>& value, const QString& previous, const QString& expected);

    void pollUntil(std::function<bool()> done, double deadline, std::function<void()> next);
    void continueAfterCheck(Check check, std::function<void()> nextStep, Completion completion);
    Check checkOf(const Element& element, const std::optional<QString>& previous, const std::optional<QString>& expected);
    void reselectThenPaste(const QString& replacement, TextRange target, const Element& element, const std::optional<QString>& previous,
                           Check check, Completion completion);
    void selectAllThenInsert(const QString& text, const Element& element, const std::optional<QString>& previous, Check check,
                             Completion completion);
    void selectAllKeyThenPaste(const QString& text, const Element& element, const std::optional<QString>& previous, Check check,
                               Completion completion);
    void pasteIfStillUnchanged(const QString& text, bool previousKnown, Check check, Completion completion);
    void pasteText(const QString& text, Check check, Completion completion);
    void awaitPaste(Check check, Clipboard::Snapshot saved, quint64 ours, Completion completion, double posted);
    void settlePaste(Check check, Clipboard::Snapshot saved, quint64 ours, Completion completion, double posted);
    void waitForRead(double deadline, std::function<void()> next);
    void finishPaste(Clipboard::Snapshot saved, quint64 ours, WriteResult outcome, Completion completion);

    Parts m_parts;
    bool m_pasting = false;
};

} // namespace wyvra::assistant
