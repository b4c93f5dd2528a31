#include "Wyvra/shell/MainView.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/documents/DocsSegmentView.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/integrations/SearchView.h"
#include "Wyvra/keyboard/LanguageCard.h"
#include "Wyvra/keyboard/LanguagesPickerView.h"
#include "Wyvra/notebookeditor/NotesSegmentView.h"
#include "Wyvra/passkeys/PasskeyOfferCard.h"
#include "Wyvra/profile/ProfileSync.h"
#include "Wyvra/sharing/ShareInboxImport.h"
#include "Wyvra/shell/MacFlushShell.h"
#include "Wyvra/shell/MacWindowSceneReader.h"
#include "Wyvra/shell/MainViewSidebar.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/PendingRoutes.h"
#include "Wyvra/shell/Screens.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/shell/WritingHelperKeeper.h"
#include "Wyvra/sketcheditor/SketchSegmentView.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/SystemColors.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"

#include <QPainter>
#include <QHideEvent>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Tabs 0 and 2 show one and the same assistant view.
bool showsAssistant(int tab)
{
    return tab == MainView::home || tab == MainView::ai;
}

// The library, studio and sticker tabs sit on the grouped background, 18 pixels in from the
// leading edge; the assistant and the settings fill the detail themselves.
class GroupedTabPage final : public QWidget {
public:
    GroupedTabPage(QWidget* content, QWidget* parent)
        : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(18, 0, 0, 0);
        layout->setSpacing(0);
        content->setParent(this);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::SystemColors::current().groupedBackground);
    }
};

std::optional<qint64> integerObject(const QVariant& object)
{
    switch (object.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return object.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong value = object.toULongLong();
        if (value <= qulonglong(std::numeric_limits<qint64>::max()))
            return qint64(value);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

bool isFresh(const PendingRoutes::Stored& stored)
{
    const double age = double(stored.storedAt.msecsTo(platform::Clock::now())) / 1000.0;
    return age < MainView::pendingRouteLifetimeSeconds;
}

// An ISO 8601 internet date-time: a date, a time (fractional seconds allowed) and a zone.
QDateTime internetDateTime(const QString& text)
{
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return {};
    return time;
}

void flushOpenEditors()
{
    Notifications::post(Notifications::WyvraFlushOpenEditors);
}

QCoro::Task<void> refreshMacChats(QPointer<MainView> view, std::function<void(QList<ChatSessionSummary>)> store)
{
    QList<ChatSessionSummary> fetched;
    try {
        fetched = co_await ChatSessionsService::shared().fetchSessions();
    } catch (...) {
        co_return; // any failure (status, sign-in, transport, an unreadable list) keeps the list shown
    }
    MainView::sortChatsNewestFirst(fetched);
    if (view && !fetched.isEmpty())
        store(std::move(fetched));
}

// Deletes the chat on the backend; when that fails, the row comes back and the view says why.
QCoro::Task<void> deleteChatSession(QPointer<MainView> view, ChatSessionSummary row)
{
    const ChatSessionsService::DeleteOutcome outcome = co_await ChatSessionsService::shared().deleteSession(row.id);
    if (view && !outcome.succeeded())
        view->restoreMacChat(row, outcome.message());
}

} // namespace

MainView::MainView(const Screens& screens, QWidget* parent)
    : QWidget(parent)
    , m_screens(screens)
{
    setObjectName(u"MainView"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_sidebar = new MainViewSidebar(*this);
    m_detail = new QWidget;
    // Keyboard focus starts in the content, not on the sidebar's first button.
    m_detail->setFocusPolicy(Qt::ClickFocus);
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    // The passkey offer stands at the top of the first tab; it shows only while it is offered.
    m_passkeyOffer = new PasskeyOfferCard(m_detail);
    detailLayout->addWidget(m_passkeyOffer);
    // The invitation to pick keyboard languages, on the first tab while it is offered; either
    // button marks it done.
    m_languageCard = new QWidget(m_detail);
    m_languageCard->setObjectName(u"languageCardHost"_s);
    auto* cardMargins = new QVBoxLayout(m_languageCard);
    cardMargins->setContentsMargins(16, 12, 16, 0);
    auto closeCard = [this] {
        WyvraDataService::setLanguageCardDone(true);
        m_languageCard->hide();
    };
    cardMargins->addWidget(new LanguageCard([this, closeCard] {
        closeCard();
        LanguagesPickerView::presentCard(this);
    }, closeCard, m_languageCard));
    m_languageCard->hide();
    detailLayout->addWidget(m_languageCard);
    m_shell = new MacFlushShell(m_sidebar, m_detail, this);
    layout->addWidget(m_shell);

    // Behind the content: the window's minimum size follows the screen it is on.
    auto* reader = new MacWindowSceneReader(&MacWindowSceneReader::configureMainWindow, this);
    reader->lower();

    // The tint: the brand accent of the stored theme, as controls inside draw it.
    ui::followAppearance(this, [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Highlight, BrandTheme::accent());
        setPalette(palette);
    });

    showTabContent(-1);
    observeNotifications();

    // Another computer's changes arrive while the window runs: when the network comes back (the
    // path is watched from the view's first frame on, below) and every few minutes while the
    // window is shown (and when it is active again).
    m_syncTimer.setInterval(librarySyncIntervalMs);
    connect(&m_syncTimer, &QTimer::timeout, this, [this] {
        if (isVisible() && !window()->isMinimized())
            syncLibrary();
    });

    // A chat saved for the first time gets its title on the backend: the list is read again so
    // that it appears under "Recent Chats" (and a renamed one with its new title) at once.
    connect(&ChatTurnSync::shared(), &ChatTurnSync::turnSaved, this, [this](qint64 sessionId) {
        const bool listed = std::any_of(m_macChats.cbegin(), m_macChats.cend(), [sessionId](const ChatSessionSummary& chat) {
            return chat.id == sessionId && !chat.title.trimmed().isEmpty();
        });
        if (!listed)
            loadMacChats();
    });
    // Signed in again on a device that forgot the name: the one saved with the profile.
    ProfileSync::adoptSavedNameIfNone();
}

MainView::~MainView() = default;

std::optional<QString> MainView::tabName(int tab)
{
    switch (tab) {
    case home:
        return u"home"_s;
    case docs:
        return u"docs"_s;
    case ai:
        return u"ai"_s;
    case studio:
        return u"stickers"_s; // the image studio reports under this name
    case settings:
        return u"settings"_s;
    case notes:
        return u"notes"_s;
    case sketch:
        return u"sketch"_s;
    default:
        return std::nullopt;
    }
}

void MainView::clearPendingHandOvers()
{
    PendingRoutes::clearPendingRoutes();
    AIAssistantTab::pendingSharedSessionId.reset();
    AIAssistantTab::pendingChatId.reset();
}

void MainView::sortChatsNewestFirst(QList<ChatSessionSummary>& chats)
{
    // Each time read once, not on every comparison.
    QList<std::pair<qint64, ChatSessionSummary>> keyed;
    keyed.reserve(chats.size());
    for (ChatSessionSummary& chat : chats) {
        const QDateTime time = internetDateTime(chat.updatedAt);
        keyed.append({time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), std::move(chat)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    chats.clear();
    for (auto& entry : keyed)
        chats.append(std::move(entry.second));
}

void MainView::setSelectedTab(int tab)
{
    if (tab == m_selectedTab)
        return;
    changeTab(tab);
    trackTabOpened(tab);
}

void MainView::changeTab(int tab)
{
    if (tab == m_selectedTab)
        return;
    const int previous = m_selectedTab;
    m_selectedTab = tab;
    showTabContent(previous);
    // The assistant runs its own pass when it appears.
    if (tab == docs || tab == notes || tab == sketch)
        syncLibrary();
    Q_EMIT selectedTabChanged();
}

void MainView::showTabContent(int previousTab)
{
    m_passkeyOffer->setAllowedHere(m_selectedTab == home);
    m_languageCard->setVisible(m_selectedTab == home && LanguagesPickerView::showsLanguageCard());
    if (m_tabContent && showsAssistant(previousTab) && showsAssistant(m_selectedTab))
        return; // the same assistant stays on screen
    if (m_tabContent) {
        m_tabContent->hide();
        m_tabContent->deleteLater();
    }
    m_tabContent = makeTabContent(m_selectedTab);
    m_detail->layout()->addWidget(m_tabContent);
}

QWidget* MainView::makeTabContent(int tab)
{
    const auto grouped = [this](QWidget* content) { return new GroupedTabPage(content, m_detail); };
    switch (tab) {
    case home:
    case ai:
        return m_screens.assistantTab(m_detail);
    case docs:
        return grouped(m_screens.library(m_detail, Screens::LibrarySegment::docs));
    case studio:
        return grouped(m_screens.imageStudio(m_detail));
    case notes:
        return grouped(m_screens.library(m_detail, Screens::LibrarySegment::notes));
    case sketch:
        return grouped(m_screens.library(m_detail, Screens::LibrarySegment::sketch));
    case stickers:
        return grouped(m_screens.stickers(m_detail));
    default:
        return m_screens.settings(m_detail);
    }
}

void MainView::trackTabOpened(int tab)
{
    ActivityTracker::shared().track(u"tab_opened"_s, tabName(tab), {});
}

void MainView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_syncTimer.setInterval(librarySyncIntervalMs);
    m_syncTimer.start();
    if (!event->spontaneous())
        appear();
}

void MainView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_syncTimer.stop();
}

bool MainView::event(QEvent* event)
{
    // The network's path after the first frame: connecting to the system bus for it would
    // otherwise delay the frame the user waits for.
    if (event->type() == QEvent::Paint && !m_pathMonitor) {
        m_pathMonitor = platform::NetworkPathMonitor::make();
        QTimer::singleShot(0, this, [this] {
            m_pathMonitor->start([this](bool satisfied) {
                if (satisfied && m_networkWasDown)
                    syncLibrary();
                m_networkWasDown = !satisfied;
            });
        });
    }
    // A window's activation reaches the widgets inside it as these two.
    if (event->type() == QEvent::WindowDeactivate) {
        m_wasInactive = true;
    } else if (event->type() == QEvent::WindowActivate && m_wasInactive) {
        // Back from the background: what other computers changed meanwhile comes in.
        m_wasInactive = false;
        syncLibrary();
    }
    return QWidget::event(event);
}

void MainView::syncLibrary()
{
    // One pass waiting behind the running one covers every change until it starts.
    if (m_syncRequests >= 2)
        return;
    ++m_syncRequests;
    QCoro::connect(LibrarySyncService::shared().syncOnLaunch(), this, [this] { --m_syncRequests; });
}

void MainView::appear()
{
    // The shell's appear action: the recent chats, and the user lands in the assistant.
    loadMacChats();
    if (m_selectedTab == home)
        changeTab(ai);

    if (!focusWidget())
        m_detail->setFocus();

    WritingHelperKeeper::keepAlive(false);
    trackTabOpened(m_selectedTab);
    ShareInboxImport::shared().start();
    InAppNotificationStore::shared().startPolling();
    // The library meets the server's whenever the window appears (nothing when signed out).
    syncLibrary();
    followPendingRoutes();
    if (AIAssistantTab::pendingSharedSessionId && m_selectedTab != ai)
        setSelectedTab(ai);
}

void MainView::followPendingRoutes()
{
    if (const auto link = PendingRoutes::pendingDeepLink(); link && isFresh(*link)) {
        PendingRoutes::clearPendingDeepLink();
        if (const auto destination = PushDestination::fromPath(link->value.toString()))
            route(*destination);
    }
    if (const auto push = PendingRoutes::pendingPushRoute(); push && isFresh(*push)) {
        PendingRoutes::clearPendingPushRoute();
        if (push->value.canConvert<PushDestination>())
            route(push->value.value<PushDestination>());
    }
}

void MainView::observeNotifications()
{
    auto& center = platform::NotificationCenter::shared();
    using Notification = platform::NotificationCenter::Notification;
    const auto name = [](const char* text) { return QString::fromLatin1(text); };

    center.observe(name(Notifications::wyvraOpenSettings), this,
                   [this](const Notification&) { route(PushDestination::of(PushDestination::Kind::settings)); });
    center.observe(name(Notifications::wyvraOpenDeepLink), this, [this](const Notification& notification) {
        PendingRoutes::clearPendingDeepLink(); // handled now
        const QVariant object = Notifications::object(notification);
        if (object.metaType() != QMetaType::fromType<QString>())
            return;
        if (const auto destination = PushDestination::fromPath(object.toString()))
            route(*destination);
    });
    center.observe(name(Notifications::wyvraOpenPushRoute), this, [this](const Notification& notification) {
        PendingRoutes::clearPendingPushRoute();
        const QVariant object = Notifications::object(notification);
        if (object.metaType() == QMetaType::fromType<PushDestination>())
            route(object.value<PushDestination>());
    });
    center.observe(name(Notifications::wyvraOpenChatSession), this, [this](const Notification& notification) {
        // The id is the assistant's to read.
        if (m_selectedTab != ai) {
            flushOpenEditors();
            setSelectedTab(ai);
        }
        // A chat not listed yet (a shared chat just joined) is read with the list, so that it
        // appears under "Recent Chats" too.
        if (const auto id = integerObject(Notifications::object(notification))) {
            const bool listed = std::any_of(m_macChats.cbegin(), m_macChats.cend(),
                                            [&](const ChatSessionSummary& chat) { return chat.id == *id; });
            if (!listed)
                loadMacChats();
        }
    });
    center.observe(name(Notifications::wyvraMenuNewChat), this, [this](const Notification&) { macNewChat(); });
    center.observe(name(Notifications::wyvraMenuNewNote), this, [this](const Notification&) { macNewNotebook(); });
    center.observe(name(Notifications::wyvraMenuNewDocument), this, [this](const Notification&) { macNewDocument(); });
    center.observe(name(Notifications::wyvraChatSessionUnavailable), this, [this](const Notification& notification) {
        if (const auto id = integerObject(Notifications::object(notification)))
            removeMacChat(*id);
    });
    center.observe(name(Notifications::wyvraChatHistoryCleared), this,
                   [this](const Notification&) { setMacChats({}); });
}

void MainView::route(const PushDestination& destination)
{
    flushOpenEditors();
    using Kind = PushDestination::Kind;
    switch (destination.kind) {
    case Kind::sharedSession:
        AIAssistantTab::pendingSharedSessionId = destination.sessionId;
        // Our own observer selects the assistant before the post returns.
        Notifications::post(Notifications::wyvraOpenChatSession, QVariant::fromValue(destination.sessionId));
        return;
    case Kind::sharedContent:
    case Kind::sessionInvite: {
        QUrl url;
        url.setScheme(u"wyvra"_s);
        url.setHost(destination.kind == Kind::sharedContent ? u"share"_s : u"session"_s);
        url.setPath(u"/"_s + destination.token, QUrl::DecodedMode);
        if (url.isValid())
            Notifications::post(Notifications::wyvraOpenSharedLink, url);
        return;
    }
    case Kind::home:
        setSelectedTab(home);
        return;
    case Kind::assistant:
        setSelectedTab(ai);
        return;
    case Kind::studio:
        setSelectedTab(studio);
        return;
    case Kind::settings:
        setSelectedTab(settings);
        return;
    case Kind::docs:
        setSelectedTab(docs);
        return;
    case Kind::notebook:
        setSelectedTab(notes);
        return;
    case Kind::sketches:
        setSelectedTab(sketch);
        return;
    case Kind::stickers:
        setSelectedTab(stickers);
        return;
    case Kind::ask:
        openNewItem(NewItem::chat);
        return;
    case Kind::newNote:
        newItem(NewItem::notebook); // which asks the editors again first
        return;
    }
}

void MainView::newItem(NewItem item)
{
    flushOpenEditors();
    openNewItem(item);
}

void MainView::openNewItem(NewItem item)
{
    struct Target {
        int tab;
        const char* notification; // to the target screen on display
        bool& pending;            // else taken by the target screen when it comes on screen
    };
    const Target target = [item]() -> Target {
        switch (item) {
        case NewItem::chat:
            return {ai, Notifications::wyvraStartNewChat, AIAssistantTab::pendingNewChat};
        case NewItem::document:
            return {docs, Notifications::wyvraMacNewDocument, DocsSegmentView::pendingNewDocument};
        case NewItem::notebook:
            return {notes, Notifications::wyvraMacNewNote, NotesSegmentView::pendingNewNote};
        case NewItem::sketch:
            break;
        }
        return {sketch, Notifications::wyvraMacNewSketch, SketchSegmentView::pendingNewSketch};
    }();
    // Tab 0 shows the assistant too: switching to 2 brings no new appearance that would take a
    // pending flag, so the assistant on screen is told at once.
    const bool onScreen = item == NewItem::chat ? showsAssistant(m_selectedTab) : m_selectedTab == target.tab;
    if (!onScreen)
        target.pending = true;
    setSelectedTab(target.tab);
    if (onScreen)
        Notifications::post(target.notification);
}

void MainView::macNewChat()
{
    newItem(NewItem::chat);
}

void MainView::macNewDocument()
{
    newItem(NewItem::document);
}

void MainView::macNewNotebook()
{
    newItem(NewItem::notebook);
}

void MainView::macNewSketch()
{
    newItem(NewItem::sketch);
}

void MainView::selectSidebarTab(int tab)
{
    if (tab == ai) {
        macNewChat();
        return;
    }
    if (tab == m_selectedTab)
        return;
    flushOpenEditors();
    setSelectedTab(tab);
}

void MainView::openMacChat(qint64 id)
{
    flushOpenEditors();
    if (showsAssistant(m_selectedTab)) {
        // As for a new chat: the assistant on screen (also under tab 0) opens it at once.
        setSelectedTab(ai);
        Notifications::post(Notifications::wyvraOpenChatSession, QVariant::fromValue(id));
    } else {
        AIAssistantTab::pendingChatId = id;
        setSelectedTab(ai);
    }
}

void MainView::deleteMacChat(qint64 id)
{
    const auto row = std::find_if(m_macChats.cbegin(), m_macChats.cend(),
                                  [id](const ChatSessionSummary& chat) { return chat.id == id; });
    const ChatSessionSummary removed = row != m_macChats.cend() ? *row : ChatSessionSummary{.id = id};
    removeMacChat(id);
    deleteChatSession(this, removed); // not awaited
}

void MainView::restoreMacChat(const ChatSessionSummary& chat, const QString& message)
{
    if (std::none_of(m_macChats.cbegin(), m_macChats.cend(), [&](const ChatSessionSummary& row) { return row.id == chat.id; })) {
        QList<ChatSessionSummary> chats = m_macChats;
        chats.append(chat);
        sortChatsNewestFirst(chats);
        setMacChats(std::move(chats));
    }
    Q_EMIT macChatNotice(message);
}

void MainView::openAccountSettings()
{
    if (m_selectedTab == settings)
        return;
    flushOpenEditors();
    setSelectedTab(settings);
}

void MainView::openSearch()
{
    // A chosen document: the documents tab (the library opens it); a chosen chat: the assistant.
    QPointer<MainView> self(this);
    SearchView::present(
        this,
        [self] {
            if (self && self->m_selectedTab != docs) {
                flushOpenEditors();
                self->setSelectedTab(docs);
            }
        },
        [self](qint64 sessionId) {
            if (self)
                self->openMacChat(sessionId);
        });
}

void MainView::loadMacChats()
{
    if (m_macChats.isEmpty()) {
        QList<ChatSessionSummary> cached = ChatSessionsService::shared().cachedSessions();
        if (!cached.isEmpty()) {
            sortChatsNewestFirst(cached);
            setMacChats(std::move(cached));
        }
    }
    // Earlier refreshes are not cancelled: the last to finish wins.
    refreshMacChats(this, [this](QList<ChatSessionSummary> chats) { setMacChats(std::move(chats)); });
}

void MainView::setMacChats(QList<ChatSessionSummary> chats)
{
    m_macChats = std::move(chats);
    Q_EMIT macChatsChanged();
}

void MainView::removeMacChat(qint64 id)
{
    QList<ChatSessionSummary> kept = m_macChats;
    kept.removeIf([id](const ChatSessionSummary& chat) { return chat.id == id; });
    if (kept.size() != m_macChats.size())
        setMacChats(std::move(kept));
}

} // namespace wyvra
