#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

namespace wyvra::assistant {

// An action the user picks for a selection in another program: one of the bar's buttons, a tone
// from its tone menu, or one of its More menu.
struct OnDemandAction {
    enum class Kind { tone, respond, research, fix, rephrase, summarize, translate, explain, continueWriting };

    Kind kind = Kind::respond;
    QString tone;   // for `tone`: the name as the menu shows it

    static OnDemandAction ofTone(const QString& name) { return {Kind::tone, name}; }
    // The display title, also the result bubble's title: "Response", "Formal tone", ...
    QString title() const;

    friend bool operator==(const OnDemandAction& a, const OnDemandAction& b)
    {
        return a.kind == b.kind && (a.kind != Kind::tone || a.tone == b.tone);
    }
};

// The strip of action buttons shown just below a selection; it reports the chosen action and does
// nothing else. Geometry in screen pixels, origin at the top left.
class SelectionBar {
public:
    virtual ~SelectionBar() = default;
    // Sizes, places and shows the bar for the selection's bounds.
    virtual void show(QRect anchor) = 0;
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    // One of its menus is open: the menu holds the keyboard and the pointer, so the program below
    // may report no focus until it closes.
    virtual bool holdsMenu() const { return false; }

    std::function<void(OnDemandAction)> onAction;
};

} // namespace wyvra::assistant
