#pragma once

#include "Wyvra/assistant/ChatSessionSummary.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QStackedLayout;

namespace wyvra {

// The "Chats" sheet: the user's saved chats to reopen or delete, or the list's loading and error
// states. It holds no list of its own: the screen hands in the list, its loading flag and error,
// and the sheet reports choices through its callbacks; it shows the first of loading, error, the
// list and "No Chats Yet" that applies.
class SessionHistorySheet final : public QWidget {
    Q_OBJECT
public:
    enum class Content { loading, error, list, empty };

    struct Callbacks {
        std::function<void(qint64)> onSelect;
        std::function<void()> onRetry;
        std::function<void(qint64)> onDelete;
    };

    explicit SessionHistorySheet(Callbacks callbacks, QWidget* parent = nullptr);

    void setState(QList<ChatSessionSummary> sessions, bool isLoading, std::optional<QString> error);
    Content content() const;
    const QList<ChatSessionSummary>& sessions() const { return m_sessions; }

    // The user's gestures.
    void select(qint64 id);
    void remove(qint64 id);
    void retry();

    // The painted list (one view, not a widget per chat) and where its rows lie, for tests.
    QListView* listView() const;
    QRect rowRect(int row) const;
    QRect deleteButtonRect(int row) const;
    // What a row shows at the list's width now: the title, and at most two lines of the preview,
    // each elided with "…" where the text goes on.
    QString shownTitle(int row) const;
    QStringList shownPreview(int row) const;

    class ChatList;

private:
    void rebuild();

    Callbacks m_callbacks;
    QList<ChatSessionSummary> m_sessions;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    QStackedLayout* m_stack;
    QWidget* m_loading;
    QWidget* m_errorView;
    QLabel* m_errorText;
    ChatList* m_list;
    QWidget* m_empty;
};

} // namespace wyvra
