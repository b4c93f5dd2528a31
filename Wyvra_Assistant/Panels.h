#pragma once

#include "Wyvra_Assistant/AXElementHelpers.h"

#include <QList>
#include <QPoint>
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
    // What the primary button does: write the suggestion, insert it after the original, append
    // it to the original, or copy it.
    enum class PrimaryAction { apply, insert, append, copy };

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
    // The primary button, whether Rephrase and Tone and a separate Copy are offered, and the header
    // (none keeps "Wyvra suggests"). A bubble never configured offers Apply, Rephrase and Tone.
    virtual void configure(PrimaryAction, bool /*showTransforms*/, bool /*showCopy*/, const std::optional<QString>& /*title*/) {}
    virtual PrimaryAction primaryAction() const { return PrimaryAction::apply; }
    // The text of the version shown.
    virtual QString currentSuggestion() const { return {}; }

    std::function<void(QString)> onApply;
    std::function<void()> onDismiss;
    std::function<void()> onRephrase;
    std::function<void(QString)> onTone;
    // The user dragged the bubble; its new top-left corner.
    std::function<void(QPoint)> onUserMove;
    // Whether the bubble may sit at this frame (unset: anywhere); it looks for another place beside
    // its anchor, and stays hidden where there is none.
    std::function<bool(QRect)> mayCover;
};

struct PanelFactory {
    std::function<std::unique_ptr<UnderlinePanel>(TextRange)> makeUnderline;
    std::function<std::unique_ptr<FixPopover>(const QStringList& suggestions, QRect anchor, std::function<void(QString)> onSelect)> makePopover;
    // Unset: the bubble is not in this build, and nothing that needs one is shown.
    // pinnedTopLeft: where the user last put a bubble; a new one opens there.
    std::function<std::shared_ptr<SuggestionBubble>(const QString& original, std::optional<QRect> anchor,
                                                    std::optional<QPoint> pinnedTopLeft)>
        makeBubble;
    std::function<void(const QString&)> showToast;
};

// Where a panel of `size` goes beside `anchor`: 6 below it, or 6 above when it would leave the
// bottom of the visible area; kept 4 inside the area's edges (pinned to the left when wider).
QPoint placeBesideAnchor(QRect anchor, QSize size, std::optional<QRect> visibleArea);

} // namespace wyvra::assistant
