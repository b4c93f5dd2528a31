#pragma once

#include "Wyvra/assistant/ChatSessionSummary.h"

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QWidget>

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace wyvra {

class MainView;
namespace ui {
class ContentButton;
}

// One recent chat: the assistant's mark in a tinted box, the title on one line, and a badge when
// the chat is shared. Its context menu deletes it.
class RecentChatRow final : public QAbstractButton {
    Q_OBJECT
public:
    RecentChatRow(ChatSessionSummary chat, QWidget* parent = nullptr);

    const ChatSessionSummary& chat() const { return m_chat; }
    // The title shown: the chat's, or "AI Chat" when it has none.
    QString shownTitle() const;
    bool showsSharedBadge() const { return m_chat.isShared.value_or(false); }
    // The row's context menu with its one "Delete" item (owned by the caller).
    QMenu* makeContextMenu(QWidget* parent);

    QSize sizeHint() const override;

Q_SIGNALS:
    void deleteRequested(qint64 id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ChatSessionSummary m_chat;
};

// The signed-in user's avatar and name; it opens the settings.
class AccountRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit AccountRow(QWidget* parent = nullptr);

    // The display name with its first character upper-cased, the rest unchanged.
    QString shownName() const;
    QString initials() const;

    QSize sizeHint() const override;
    // The profile photo shown in place of the initials, once read.
    const std::optional<QImage>& picture() const { return m_picture; }

Q_SIGNALS:
    void pictureLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadPicture();

    std::optional<QImage> m_picture;
};

// The sidebar column's content: the "New" menu and the section rows, the recent chats, and the
// account row. It keeps no state: it is drawn from the main view's selected tab and chat list and
// from the signed-in user, and every action is the main view's.
class MainViewSidebar final : public QWidget {
    Q_OBJECT
public:
    struct Section {
        const char* title;
        const char* symbol;
        int tab;
    };

    explicit MainViewSidebar(MainView& mainView, QWidget* parent = nullptr);

    QMenu* newMenu() const { return m_newMenu; }
    ui::ContentButton* newButton() const { return m_newButton; }
    // The section rows in order: Wyvra AI, Docs, Notebook, Sketches, Studio, Stickers.
    const QList<ui::ContentButton*>& sectionRows() const { return m_sectionRows; }
    QList<RecentChatRow*> chatRows() const;
    QLabel* recentChatsHeader() const { return m_recentHeader; }
    AccountRow* accountRow() const { return m_accountRow; }

    static const QList<Section>& sections();

private:
    void rebuildChats();
    void restyle();

    MainView& m_mainView;
    ui::ContentButton* m_newButton;
    QMenu* m_newMenu;
    QList<ui::ContentButton*> m_sectionRows;
    QScrollArea* m_scroll;
    QWidget* m_chatList;
    QVBoxLayout* m_chatLayout;
    QLabel* m_recentHeader;
    AccountRow* m_accountRow;
};

} // namespace wyvra
