/*
 * Adds keyboard use to buttons, popups and screens through event filters and one shortcut action.
 * A filter on the application sees Return before the focused widget does, the popup's filter sits
 * on the popup and on its controls, and a screen's filter gets only the keys that its controls let
 * through. The order matters: a focused button has to win over the screen's main action, so
 * setDefaultButtons() makes sure of the application's filter first. Escape on a screen is a
 * shortcut, while a popup claims the key before shortcuts are tried.
 */
#include "Wyvra/ui/KeyboardNavigation.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace wyvra::ui {
namespace {

class ReturnPressesButtons final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An application filter sees the events of all kinds of objects, windows included, so the
        // type is checked before the cast to a widget below.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier, which is masked out; Ctrl+Return and the
        // like pass on. Auto-repeat is left out so that a held key clicks once.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat()
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // The focus is checked because an unused key also travels up to the parents of the focused
        // widget.
        auto* button = qobject_cast<QAbstractButton*>(static_cast<QWidget*>(watched));
        if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible())
            return false;
        // A dialog's push buttons take Return themselves (the default one when none has the focus).
        if (auto* push = qobject_cast<QPushButton*>(button); push && push->autoDefault())
            return false;
        button->click();
        return true;
    }
};

bool takesTab(const QWidget& widget)
{
    // Visibility counts only once the window is shown, so a popup that is still hidden has no
    // control that passes.
    return (widget.focusPolicy() & Qt::TabFocus) && widget.isVisible() && widget.isEnabled();
}

// The next control of the popup's focus chain after the focused one, in either direction.
QWidget* nextControl(QWidget* popup, bool forward)
{
    QWidget* from = popup->focusWidget() ? popup->focusWidget() : popup;
    QWidget* candidate = from;
    // The chain is a ring through the whole window, so the walk normally ends back at its start;
    // the limit stops it if it never gets there. A popup with a single control gives null, and the
    // focus stays where it is.
    for (int steps = 0; steps < 1000; ++steps) {
        candidate = forward ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == from)
            return nullptr;
        if (candidate != popup && popup->isAncestorOf(candidate) && takesTab(*candidate))
            return candidate;
    }
    return nullptr;
}

class PopupKeys final : public QObject {
public:
    // As a child of the popup this object goes when the popup is deleted, and the destructor then
    // gives the focus back; merely hiding the popup does not do it.
    PopupKeys(QWidget* popup, QWidget* anchor) : QObject(popup), m_popup(popup), m_anchor(anchor) {}
    ~PopupKeys() override
    {
        // Closed: the keyboard goes on where it opened the popup.
        if (m_anchor && m_anchor->isVisible() && m_anchor->window()->isActiveWindow())
            m_anchor->setFocus(Qt::PopupFocusReason);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        // Escape is the popup's before it is a shortcut of the window under it (stopping a reply).
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift is not in the list because Shift+Tab has to reach the switch.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        switch (key->key()) {
        case Qt::Key_Escape:
            m_popup->close();
            return true;
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Tab:
        // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift, and both go backwards.
        case Qt::Key_Backtab: {
            const bool forward = key->key() == Qt::Key_Down
                || (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            if (QWidget* next = nextControl(m_popup, forward))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            // Taken even when there is no next control, so an arrow does not scroll the area and
            // Tab does not leave the popup.
            return true;
        }
        default:
            return false;
        }
    }

private:
    QWidget* m_popup;
    // Guarded, since the anchor may be deleted while the popup is open.
    QPointer<QWidget> m_anchor;
};

class DefaultButtons final : public QObject {
public:
    DefaultButtons(QWidget* screen, QList<QAbstractButton*> buttons) : QObject(screen)
    {
        for (QAbstractButton* button : buttons)
            m_buttons.append(button);
    }

    // Sees the key as it travels up from the focused control, once that control has left it.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // The first visible button decides alone: with A hidden, B visible but disabled and C
        // enabled, B takes the key and C is not pressed. A held key is taken the same way, without
        // a click.
        for (const QPointer<QAbstractButton>& button : m_buttons) {
            if (!button || !button->isVisible())
                continue;
            if (button->isEnabled() && !key->isAutoRepeat())
                button->click();
            key->accept();
            return true;
        }
        return false;
    }

private:
    QList<QPointer<QAbstractButton>> m_buttons;
};

} // namespace

void setDefaultButtons(QWidget* screen, QList<QAbstractButton*> buttons)
{
    pressFocusedButtonsWithReturn();
    screen->installEventFilter(new DefaultButtons(screen, std::move(buttons)));
}

void leaveWithEscape(QWidget* screen, QList<QAbstractButton*> backs)
{
    auto* escape = new QAction(screen);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    // Works while the focus is on the screen or on something inside it, and leaves Escape alone
    // elsewhere in the window.
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Guarded copies, because the lambda lives as long as the screen and a button may go sooner.
    QList<QPointer<QAbstractButton>> ways(backs.begin(), backs.end());
    QObject::connect(escape, &QAction::triggered, screen, [ways] {
        for (const QPointer<QAbstractButton>& back : ways) {
            if (back && back->isVisible()) {
                if (back->isEnabled())
                    back->click();
                return;
            }
        }
    });
    screen->addAction(escape);
}

void pressFocusedButtonsWithReturn()
{
    // The static runs its initialiser on the first call only, so later calls add no second filter.
    // It needs the application object to exist already.
    static ReturnPressesButtons* filter = [] {
        auto* made = new ReturnPressesButtons;
        made->setParent(qApp);
        qApp->installEventFilter(made);
        return made;
    }();
    (void)filter;
}

void useByKeyboard(QWidget* popup, QWidget* anchor, QWidget* first)
{
    pressFocusedButtonsWithReturn();
    auto* keys = new PopupKeys(popup, anchor);
    // The popup and every scroll area in it: a scroll area would take the arrows to scroll.
    popup->installEventFilter(keys);
    // Finds what is in the popup now; controls added later do not get the filter.
    for (QAbstractScrollArea* area : popup->findChildren<QAbstractScrollArea*>())
        area->installEventFilter(keys);
    // A focused control could use up Tab or the arrows before the popup saw them. A scroll area
    // that takes Tab is in both loops, but Qt keeps a filter installed twice as one.
    for (QWidget* control : popup->findChildren<QWidget*>())
        if (control->focusPolicy() & Qt::TabFocus)
            control->installEventFilter(keys);
    // Needs the popup to be shown already: before that takesTab() refuses all its controls and no
    // focus is set.
    if (!first || !takesTab(*first))
        first = nextControl(popup, true);
    if (first)
        first->setFocus(Qt::PopupFocusReason);
}

} // namespace wyvra::ui
