#pragma once

#include <QWidget>

#include <functional>

namespace wyvra {

// The library's navigation stack, as the lists inside it see it: they push editors onto it and
// learn when the user left them.
class LibraryNavigation {
public:
    virtual ~LibraryNavigation() = default;
    // Shows `page` (the stack takes it) over the current one; `onLeft` runs once it is gone.
    virtual void push(QWidget* page, std::function<void()> onLeft) = 0;
    // Puts `page` in place of the top page, keeping the top's `onLeft` for the new one.
    virtual void replaceTop(QWidget* page) = 0;
    // Back to the page beneath `page` (nothing when it is not on the stack).
    virtual void leave(QWidget* page) = 0;

    // The stack that shows `view`, or nothing.
    static LibraryNavigation* of(QWidget* view)
    {
        for (QWidget* widget = view; widget; widget = widget->parentWidget())
            if (auto* navigation = dynamic_cast<LibraryNavigation*>(widget))
                return navigation;
        return nullptr;
    }
};

} // namespace wyvra
