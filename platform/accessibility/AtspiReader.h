#pragma once

#include "platform/accessibility/Accessibility.h"

#include <memory>

namespace wyvra::platform::accessibility {

// The reader over the session's accessibility bus (libatspi), following the focus events of every
// program on it. It needs the main thread's event loop to run (the events arrive through it).
class AtspiReader final : public Reader {
public:
    // Nothing when the accessibility bus cannot be reached.
    static std::unique_ptr<AtspiReader> connect();
    ~AtspiReader() override;

    std::optional<Element> focusedElement() override;
    Role role(const Element& element) override;
    std::optional<QString> roleName(const Element& element) override;
    std::optional<QString> name(const Element& element) override;
    std::optional<QString> description(const Element& element) override;
    std::optional<QString> attribute(const Element& element, const QString& name) override;
    States states(const Element& element) override;
    OffsetUnit offsetUnit(const Element& element) override;
    bool hasEditableText(const Element& element) override;
    std::optional<QString> text(const Element& element) override;
    // Asked on a connection of our own to the accessibility bus, answered through the event loop.
    void readText(const Element& element, std::function<void(std::optional<QString>)> done) override;
    std::optional<Span> selection(const Element& element) override;
    std::optional<int> caretOffset(const Element& element) override;
    std::optional<QRect> extents(const Element& element) override;
    std::optional<QRect> rangeExtents(const Element& element, Span range) override;
    bool setText(const Element& element, const QString& text) override;
    bool setSelection(const Element& element, Span range) override;
    bool replaceText(const Element& element, Span range, const QString& text) override;
    std::optional<Element> elementAtPoint(QPoint point) override;
    std::optional<Element> parent(const Element& element) override;
    std::optional<qint64> processId(const Element& element) override;
    std::optional<QString> applicationName(const Element& element) override;
    std::optional<qint64> frontmostProcessId() override;
    bool watchChanges(std::function<void()> changed) override;

    struct Private;

private:
    AtspiReader();
    std::unique_ptr<Private> d;
};

} // namespace wyvra::platform::accessibility
