#pragma once

#include "Wyvra/assistant/ChatSessionSummary.h"
#include "Wyvra/telemetry/PushDestination.h"
#include "platform/network/NetworkPathMonitor.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace wyvra {

class MacFlushShell;
class MainViewSidebar;
class PasskeyOfferCard;
struct Screens;

// The screen of a signed-in user and the one road to every tool: it owns the selected tab, shows
// that tab's content beside the sidebar (MacFlushShell with MainViewSidebar), and turns links,
// push routes, menu commands and requests of other screens into a tab selection, a notification
// to the screen on display, or a hand-over value that the target screen takes when it comes on
// screen. Main thread only.
class MainView final : public QWidget {
    Q_OBJECT
public:
    // The tabs. Tabs 0 and 2 both show the assistant, in one and the same view; any value outside
    // 0…7 shows the settings as tab 4 does.
    enum Tab : int { home = 0, docs = 1, ai = 2, studio = 3, settings = 4, notes = 5, sketch = 6, stickers = 7 };

    // Links and push routes that waited for the main view are followed this long after they came.
    static constexpr double pendingRouteLifetimeSeconds = 180;

    // The tab contents come from the screens' tab slots.
    explicit MainView(const Screens& screens, QWidget* parent = nullptr);
    ~MainView() override;

    int selectedTab() const { return m_selectedTab; }
    // Selecting the selected tab changes nothing and reports nothing.
    void setSelectedTab(int tab);
    // The recent chats of the sidebar, newest first.
    const QList<ChatSessionSummary>& macChats() const { return m_macChats; }

    // The telemetry name of a tab; none for tab 7 and for values outside the tabs.
    static std::optional<QString> tabName(int tab);
    // Drops the waiting links and push routes and the assistant's pending session and chat ids
    // (signing out).
    static void clearPendingHandOvers();
    // Newest updatedAt first; a time that is not an ISO 8601 internet date-time counts as the
    // distant past.
    static void sortChatsNewestFirst(QList<ChatSessionSummary>& chats);

    // The one handler of a destination: first asks open editors to store their content.
    void route(const PushDestination& destination);
    // The cached chat list at once when none is shown yet, then the server's when it is not empty.
    void loadMacChats();
    void trackTabOpened(int tab);

    // --- The sidebar's actions
    void macNewChat();
    void macNewDocument();
    void macNewNotebook();
    void macNewSketch();
    // A section row: "Wyvra AI" (tab 2) starts a new chat; the others select their tab.
    void selectSidebarTab(int tab);
    void openMacChat(qint64 id);
    void deleteMacChat(qint64 id);
    // A chat the backend did not delete comes back into the list; `message` says why.
    void restoreMacChat(const ChatSessionSummary& chat, const QString& message);
    // The account row: the settings.
    void openAccountSettings();
    // The search row: search of notes, documents and chats in a sheet.
    void openSearch();

    MacFlushShell* shell() const { return m_shell; }
    MainViewSidebar* sidebar() const { return m_sidebar; }
    // The selected tab's content as the tab's screen made it.
    QWidget* tabContent() const { return m_tabContent; }

    // How often the library meets the server's while the window is shown.
    static inline int librarySyncIntervalMs = 5 * 60 * 1000;

Q_SIGNALS:
    void selectedTabChanged();
    void macChatsChanged();
    // A sentence about the chat list for the user (a chat that could not be deleted).
    void macChatNotice(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class NewItem { chat, document, notebook, sketch };

    void appear();
    void observeNotifications();
    // Selects the tab without telemetry (the value the view comes on screen with).
    void changeTab(int tab);
    void showTabContent(int previousTab);
    QWidget* makeTabContent(int tab);
    // The four "new" actions: a notification to the target screen when it is on screen, else its
    // hand-over flag and its tab.
    void newItem(NewItem item);
    void openNewItem(NewItem item); // newItem without asking the editors first
    void setMacChats(QList<ChatSessionSummary> chats);
    void removeMacChat(qint64 id);
    void followPendingRoutes();
    // A library sync pass; nothing more while one asked from here waits to follow the running one.
    void syncLibrary();

    const Screens& m_screens;
    int m_selectedTab = home;
    QList<ChatSessionSummary> m_macChats;
    MacFlushShell* m_shell = nullptr;
    MainViewSidebar* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    PasskeyOfferCard* m_passkeyOffer = nullptr;
    QWidget* m_languageCard = nullptr;
    QPointer<QWidget> m_tabContent;
    int m_syncRequests = 0;       // passes asked from here that have not returned
    bool m_wasInactive = false;   // the window went to the background since it was last active
    bool m_networkWasDown = false;
    std::unique_ptr<platform::NetworkPathMonitor> m_pathMonitor;
    QTimer m_syncTimer;
};

} // namespace wyvra
