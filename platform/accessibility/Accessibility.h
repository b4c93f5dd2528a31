#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// Other programs' user interface as the desktop's accessibility bus (AT-SPI) shows it: the focused
// element, its role, labels, text, selection and on-screen geometry. Offsets are what the program
// counts (offsetUnit): AT-SPI says characters (Unicode code points), but Qt programs send their
// UTF-16 positions as they are; geometry is in screen pixels with the origin
// at the top left, as Qt places windows. Every read is a synchronous call to the other program and
// gives nothing when it fails (the program quit, has no accessibility, the bus is gone).
namespace wyvra::platform::accessibility {

// One element of another program. Two handles are equal when they name the same object of the same
// program; a default-made handle names nothing.
class Element final {
public:
    Element() = default;
    Element(QString identity, std::shared_ptr<void> handle)
        : m_identity(std::move(identity)), m_handle(std::move(handle))
    {
    }

    bool isNull() const { return m_identity.isEmpty(); }
    explicit operator bool() const { return !isNull(); }
    const QString& identity() const { return m_identity; }
    void* handle() const { return m_handle.get(); }

    friend bool operator==(const Element& a, const Element& b) { return a.m_identity == b.m_identity; }

private:
    QString m_identity;
    std::shared_ptr<void> m_handle;
};

// The roles the helper tells apart; everything else is `other`.
enum class Role { other, text, entry, passwordText, comboBox, terminal, documentText, paragraph, spinButton };

struct States {
    bool focused = false;
    bool editable = false;
    bool multiLine = false;
    bool singleLine = false;
    bool showing = false;
};

enum class OffsetUnit { characters, utf16 };

// A selection or range, start inclusive and end exclusive, in the element's offset unit.
struct Span {
    int start = 0;
    int end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

class Reader {
public:
    virtual ~Reader() = default;

    // The element that has the keyboard focus in the frontmost program, as the focus events of the
    // bus last said and as it still says.
    virtual std::optional<Element> focusedElement() = 0;

    virtual Role role(const Element& element) = 0;
    virtual std::optional<QString> roleName(const Element& element) = 0;      // as the program describes its role
    virtual std::optional<QString> name(const Element& element) = 0;
    virtual std::optional<QString> description(const Element& element) = 0;
    // An object attribute ("placeholder-text", "id", "xml-roles", ...).
    virtual std::optional<QString> attribute(const Element& element, const QString& name) = 0;
    virtual States states(const Element& element) = 0;
    virtual OffsetUnit offsetUnit(const Element& element) = 0;
    // The program lets its text be changed through the bus.
    virtual bool hasEditableText(const Element& element) = 0;

    // The whole text; nothing when the element has no text interface.
    virtual std::optional<QString> text(const Element& element) = 0;
    // The whole text without waiting for it: `done` runs later, on this thread, once the program
    // answered (nothing when it did not). The call goes out while the event loop keeps turning, so
    // a program that asks us for something meanwhile (the clipboard it pastes) is answered. A reader
    // that cannot ask so answers at once.
    virtual void readText(const Element& element, std::function<void(std::optional<QString>)> done) { done(text(element)); }
    // The first selection; nothing when nothing is selected.
    virtual std::optional<Span> selection(const Element& element) = 0;
    virtual std::optional<int> caretOffset(const Element& element) = 0;
    virtual std::optional<QRect> extents(const Element& element) = 0;
    virtual std::optional<QRect> rangeExtents(const Element& element, Span range) = 0;
    // Replaces the whole text; false when the program refused.
    virtual bool setText(const Element& element, const QString& text) = 0;
    // Selects the range (an empty one puts the caret there); false when the program refused.
    virtual bool setSelection(const Element& element, Span range) = 0;
    // Replaces the range with the text through the program's editable text; false when refused.
    virtual bool replaceText(const Element& element, Span range, const QString& text) = 0;

    virtual std::optional<Element> elementAtPoint(QPoint point) = 0;
    // The element that holds this one; nothing at the top or when it cannot be read.
    virtual std::optional<Element> parent(const Element&) { return std::nullopt; }
    virtual std::optional<qint64> processId(const Element& element) = 0;
    virtual std::optional<QString> applicationName(const Element& element) = 0;
    // The process of the active window; nothing where the desktop does not say (Wayland).
    virtual std::optional<qint64> frontmostProcessId() = 0;

    // Calls `changed` on this thread whenever the bus says that what the focus shows may have
    // changed: the focus moved, a window was activated or deactivated, or the focused element's
    // text, caret or selection changed. `changed` only takes note (it may run while a read waits).
    // An empty function stops the news. False when this reader hears no such news, so whoever
    // reads it must keep asking.
    virtual bool watchChanges(std::function<void()> changed)
    {
        (void)changed;
        return false;
    }

    // A program lately let a call wait until the timeout, so the answers since then may be missing
    // ones rather than real ones: whoever polls leaves things as they are and asks later.
    virtual bool isStalled() { return false; }
};

// UTF-16 positions of character offsets into a text (clamped to the text), and back.
qsizetype utf16Position(const QString& text, int characterOffset);
int characterOffset(const QString& text, qsizetype utf16Position);
// The same for an offset in the given unit.
qsizetype utf16Position(const QString& text, int offset, OffsetUnit unit);
int offsetOf(const QString& text, qsizetype utf16Position, OffsetUnit unit);

} // namespace wyvra::platform::accessibility
