#pragma once

#include "Wyvra_Assistant/AXElementHelpers.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The helper's floating panels as the checks see them. Panels never act on the other program
// themselves: they report the user's choices through their callbacks, and the checks write.
// Geometry is in screen pixels, origin at the top left (as Qt and the accessibility bus place it).
namespace wyvra::assistant {

// One underline over a flagged word; clicks pass through to the program below.
class UnderlinePanel {
public:
    virtual ~UnderlinePanel() = default;
    virtual void setFrame(QRect frame) = 0;
    virtual QRect frame() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;

    TextRange range;
    std::function<void()> onClick;
};

// The list of fixes for one word under a header; choosing a row closes it and reports the text.
class FixPopover {
public:
    virtual ~FixPopover() = default;
    virtual void show() = 0;
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    virtual QRect frame() const = 0;
    // The replacements shown, in row order.
    virtual QStringList suggestions() const = 0;
};

// The Wyvra suggests bubble: the text it was opened for, a thinking state, the suggestion, its
// versions and a status line.
class SuggestionBubble {
public:
    virtual ~SuggestionBubble() = default;
    virtual QString original() const = 0;
    virtual bool isThinking() const = 0;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void close() = 0;
    virtual void showThinking(const QString& text) = 0;
    virtual void setSuggestion(const QString& text) = 0;
    // A new version with a label; a version equal to one shown is selected instead.
    virtual void addVersion(const QString& text, const QString& label) = 0;
    virtual void setStatus(const QString& text, bool isError) = 0;
    // Busy with a rewrite: the actions are off and the status line says what is going on.
    virtual void setBusy(bool busy, const QString& status = {}) = 0;

    std::function<void(QString)> onApply;
    std::function<void()> onDismiss;
    std::function<void()> onRephrase;
    std::function<void(QString)> onTone;
};

struct PanelFactory {
    std::function<std::unique_ptr<UnderlinePanel>(TextRange)> makeUnderline;
    std::function<std::unique_ptr<FixPopover>(const QStringList& suggestions, QRect anchor, std::function<void(QString)> onSelect)> makePopover;
    // Unset: the bubble is not in this build, and nothing that needs one is shown.
    std::function<std::shared_ptr<SuggestionBubble>(const QString& original, std::optional<QRect> anchor)> makeBubble;
    std::function<void(const QString&)> showToast;
};

// Where a panel of `size` goes beside `anchor`: 6 below it, or 6 above when it would leave the
// bottom of the visible area; kept 4 inside the area's edges (pinned to the left when wider).
QPoint placeBesideAnchor(QRect anchor, QSize size, std::optional<QRect> visibleArea);

} // namespace wyvra::assistant
