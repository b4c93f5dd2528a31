/*
 * Presents the transcript to screen readers as a list of items looked up by message id, with the
 * null id for the reply being produced. The list reads the view's current keys and makes an item
 * when a key is first asked for; the item holds just the view and its key, and fetches author,
 * text, state and actions from the view on each call. One table links keys to registered items and
 * is shared by the list, the announcements and the clean-up. install() has to run before a view is
 * first queried, and forget() when a view is destroyed.
 */
#include "Wyvra/assistant/TranscriptAccessibility.h"

#include "Wyvra/assistant/TranscriptView.h"
#include "Wyvra/richtext/MarkdownParsing.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// More rows added than this at once are told as a new list.
constexpr qsizetype bulkChange = 64;

QString accessibleText(const char* text)
{
    // A free function has no tr(), so the translation context is passed by name; changing that
    // name would lose the translations filed under it.
    return QCoreApplication::translate("TranscriptView", text);
}

// The items made so far, per view: an item keeps its id for as long as its row is there, so a
// client that holds it reads the same message.
QHash<const TranscriptView*, QHash<QUuid, QAccessible::Id>>& itemsByView()
{
    // One table serves every view. The view's address is a key and is not followed from here, but
    // a later view may get the same address, so forget() has to take the entry out.
    static QHash<const TranscriptView*, QHash<QUuid, QAccessible::Id>> items;
    return items;
}

// The translated name is both what a client reads and what doAction() matches on, so two actions
// of one message must not share a name.
struct ItemAction {
    QString name;
    ChatBubble::Action action;
};

// One message of the transcript, or the reply being produced (the null key).
class TranscriptItemAccessible final : public QAccessibleInterface,
                                       public QAccessibleTextInterface,
                                       public QAccessibleActionInterface {
public:
    TranscriptItemAccessible(TranscriptView* view, const QUuid& key) : m_view(view), m_key(key) {}

    // An item turns invalid when its view is gone or its key has left the rows. The pointer is
    // tested first because indexInView() uses it unchecked.
    bool isValid() const override { return m_view && indexInView() >= 0; }
    // No QObject stands behind a row, so events about an item are built from its interface, and
    // its deletion goes by id in dropItem() and forget().
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return author();
        case QAccessible::Description:
            return plainText();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override { return m_view ? m_view->accessibleRect(m_key) : QRect(); }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.selectable = true;
        if (!m_view) {
            state.invalid = true;
            return state;
        }
        // Both rectangles are in global coordinates. A key without a row gives a null rectangle,
        // which intersects nothing, so such an item is reported as invisible as well.
        const QRect shown = rect();
        const QRect pane(m_view->viewport()->mapToGlobal(QPoint(0, 0)), m_view->viewport()->size());
        state.invisible = !m_view->isVisible() || !shown.intersects(pane);
        state.offscreen = state.invisible;
        state.busy = m_key.isNull();
        const AssistantMessage* message = m_view->accessibleMessage(m_key);
        // The live reply has no message behind it and so is never reported as selected.
        state.selected = message && m_view->accessibleSelection().contains(message->id);
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // The text interface: the message's plain text, read only, without a caret or a selection.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString whole = plainText();
        // The end is settled first, since the clamp below needs an upper bound that is not
        // negative. With a text of 5 characters, (2, -1) becomes 2 to 5 and gives 3 characters,
        // while (9, 3) becomes 3 to 3 and gives none.
        if (endOffset < 0 || endOffset > whole.size())
            endOffset = int(whole.size());
        startOffset = std::clamp(startOffset, 0, endOffset);
        return whole.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(plainText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override
    {
        if (m_view)
            m_view->scrollToRow(m_key);
    }
    // One run without attributes covers the whole text, so a client that walks the runs is through
    // in one step.
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // The bubble's own actions, by the names its buttons show.
    QStringList actionNames() const override
    {
        QStringList names;
        for (const ItemAction& action : actions())
            names << action.name;
        return names;
    }
    QString localizedActionName(const QString& name) const override { return name; }
    void doAction(const QString& name) override
    {
        if (!m_view)
            return;
        const AssistantMessage* message = m_view->accessibleMessage(m_key);
        // The list is built afresh, so a name runs only if it fits the message's present state:
        // "Deselect" matches while the message is selected, "Select" while it is not. For the live
        // reply the list is empty and nothing happens.
        for (const ItemAction& action : actions()) {
            if (action.name == name && message) {
                m_view->triggerAction(message->id, action.action);
                return;
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    int indexInView() const
    {
        const auto& keys = m_view->accessibleKeys();
        const auto it = std::find(keys.begin(), keys.end(), m_key);
        return it == keys.end() ? -1 : int(it - keys.begin());
    }

    QString author() const
    {
        if (!m_view)
            return {};
        // The order of the tests decides the name: no message means the live reply, a notice comes
        // before any sender, and a sender's name is used even where isUser() holds, so "You" is
        // left for the user's messages without one.
        const AssistantMessage* message = m_view->accessibleMessage(m_key);
        if (!message)
            return accessibleText("Wyvra");
        if (message->isSystemNotice)
            return accessibleText("Notice");
        if (message->senderName)
            return *message->senderName;
        return message->isUser() ? accessibleText("You") : accessibleText("Wyvra");
    }

    QString plainText() const
    {
        if (!m_view)
            return {};
        const AssistantMessage* message = m_view->accessibleMessage(m_key);
        if (!message)
            return MarkdownParsing::plainText(m_view->liveReplyText());
        // What a user typed is read as it stands; a reply goes through the Markdown parser so that
        // its marks are not read out. For an image the caption, or a general phrase, steps in when
        // there is no text at all.
        QString text = message->isUser() ? message->content : MarkdownParsing::plainText(message->content);
        if (message->image && text.isEmpty())
            text = message->imageCaption.value_or(accessibleText("Generated image"));
        return text;
    }

    std::vector<ItemAction> actions() const
    {
        const AssistantMessage* message = m_view ? m_view->accessibleMessage(m_key) : nullptr;
        // Neither the live reply nor a notice offers actions. An image swaps the text actions for
        // its own two, and the selection toggle comes last in both cases.
        if (!message || message->isSystemNotice)
            return {};
        std::vector<ItemAction> list;
        if (message->image) {
            list.push_back({accessibleText("Copy"), ChatBubble::Action::copyImage});
            list.push_back({accessibleText("Save"), ChatBubble::Action::saveImage});
        } else {
            list.push_back({accessibleText("Copy"), ChatBubble::Action::copy});
            if (!message->isUser() || message->senderName)
                list.push_back({accessibleText("Save as Document"), ChatBubble::Action::save});
        }
        list.push_back({m_view->accessibleSelection().contains(message->id) ? accessibleText("Deselect")
                                                                              : accessibleText("Select"),
                        ChatBubble::Action::toggleSelect});
        return list;
    }

    QPointer<TranscriptView> m_view;
    QUuid m_key;
};

// The transcript itself: a list of its items.
class TranscriptListAccessible final : public QAccessibleWidget {
public:
    explicit TranscriptListAccessible(TranscriptView* view) : QAccessibleWidget(view, QAccessible::List) {}

    // The cast holds because makeInterface() builds this class for a TranscriptView and nothing
    // else.
    TranscriptView* view() const { return static_cast<TranscriptView*>(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return accessibleText("Conversation");
        return QAccessibleWidget::text(kind);
    }

    int childCount() const override { return int(view()->accessibleKeys().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const auto& keys = view()->accessibleKeys();
        if (index < 0 || index >= int(keys.size()))
            return nullptr;
        return item(*view(), keys[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Comparing pointers works because item() hands out the same registered interface for a
        // key as long as its row is there. The walk makes the items it passes.
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* item = child(i);
            if (item && item->rect().contains(x, y))
                return item;
        }
        return nullptr;
    }

    static QAccessibleInterface* item(TranscriptView& view, const QUuid& key)
    {
        auto& items = itemsByView()[&view];
        if (const auto it = items.constFind(key); it != items.cend())
            return QAccessible::accessibleInterface(*it);
        auto* made = new TranscriptItemAccessible(&view, key);
        // From here Qt's registry owns the item, so it has to go through
        // deleteAccessibleInterface() and not through delete.
        items.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }
};

QAccessibleInterface* makeInterface(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<TranscriptView*>(object))
        return new TranscriptListAccessible(view);
    return nullptr;
}

void dropItem(TranscriptView& view, const QUuid& key)
{
    auto& items = itemsByView()[&view];
    if (const auto it = items.find(key); it != items.end()) {
        // The id and the table entry go together; an id left behind would make item() look up an
        // interface that is gone.
        QAccessible::deleteAccessibleInterface(*it);
        items.erase(it);
    }
}

} // namespace

namespace TranscriptAccessibility {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&makeInterface); });
}

// The sets answer which keys left and which came. Up to 64 added rows are told one by one,
// removals first; with 65 the clients get a single reorder event, and the items of rows that left
// are dropped without events of their own.
void announceChanges(TranscriptView& view, const Keys& before, const Keys& after)
{
    if (before == after)
        return;
    const QSet<QUuid> kept(after.begin(), after.end());
    const QSet<QUuid> had(before.begin(), before.end());
    const qsizetype added = std::count_if(after.begin(), after.end(), [&](const QUuid& key) { return !had.contains(key); });
    if (added > bulkChange) {
        // A chat opened or switched: one event for the whole list, not one per message.
        for (const QUuid& key : before)
            if (!kept.contains(key))
                dropItem(view, key);
        QAccessibleEvent reordered(&view, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reordered);
        return;
    }
    for (const QUuid& key : before) {
        if (kept.contains(key))
            continue;
        // The event goes out while the item still exists, so a client can look at what is leaving;
        // item() makes one if nobody had asked for it.
        QAccessibleEvent gone(TranscriptListAccessible::item(view, key), QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&gone);
        dropItem(view, key);
    }
    // A reply that was being produced and is now a message says its whole text, once.
    const bool settled = had.contains(QUuid()) && !kept.contains(QUuid());
    // Found from the end among the new rows, stopping at the first key that was there before. With
    // {A, null} before and {A, B} after, B is taken if the user did not write it.
    std::optional<QUuid> settledReply;
    for (auto it = after.rbegin(); settled && it != after.rend() && !had.contains(*it); ++it) {
        const AssistantMessage* message = view.accessibleMessage(*it);
        if (message && !message->isUser()) {
            settledReply = *it;
            break;
        }
    }
    for (const QUuid& key : after) {
        if (had.contains(key))
            continue;
        QAccessibleInterface* item = TranscriptListAccessible::item(view, key);
        QAccessibleEvent made(item, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&made);
        // An empty settledReply equals no key, so without a settled reply this branch is never
        // entered.
        if (key == settledReply) {
            QAccessibleTextInsertEvent said(item, 0, item->textInterface()->text(0, -1));
            QAccessible::updateAccessibility(&said);
        }
    }
}

void announceStreamGrew(TranscriptView& view, const Keys& keys)
{
    // Without this test item() would make and register an item for a live row that is not shown.
    if (std::find(keys.begin(), keys.end(), QUuid()) == keys.end())
        return;
    QAccessibleEvent refreshed(TranscriptListAccessible::item(view, QUuid()), QAccessible::VisibleDataChanged);
    QAccessible::updateAccessibility(&refreshed);
}

void forget(TranscriptView& view)
{
    auto& all = itemsByView();
    // The entry leaves the table before the deletions, so nothing can find an id that is about to
    // go.
    const auto items = all.take(&view);
    for (const QAccessible::Id id : items)
        QAccessible::deleteAccessibleInterface(id);
}

} // namespace TranscriptAccessibility

} // namespace wyvra
