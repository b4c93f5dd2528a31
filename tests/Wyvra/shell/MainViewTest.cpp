// The main view: where links, push routes, menu commands and other screens' requests take the
// user, what waits for it, and the recent chats it keeps for the sidebar.
#include "Wyvra/shell/MacFlushShell.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/PendingRoutes.h"
#include "Wyvra/shell/RootWindow.h"
#include "tests/Wyvra/shell/MainViewFixture.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

using Destination = PushDestination::Kind;

} // namespace

// The first appearance counts as opening the assistant's tab: one event, with the subtype "ai".
TEST_F(MainViewFixture, FirstAppearanceLandsInTheAssistantAndReportsItOnce)
{
    view();
    EXPECT_EQ(view().selectedTab(), MainView::ai);
    EXPECT_EQ(shownPage(), u"assistant"_s);
    EXPECT_EQ(tabOpenedSubtypes(), (QList<std::optional<QString>>{u"ai"_s}));
    EXPECT_EQ(made, QStringList{u"assistant"_s}); // tab 0 and tab 2 are one view
    // The import pass is looked for only after the queued events have been handled, so it may
    // start later than the first appearance.
    ASSERT_TRUE(deliverPosted());
    EXPECT_TRUE(seams.called(u"ShareInbox.importPass"_s));
}

TEST_F(MainViewFixture, ASignedInUserStartingWyvraSeesTheMainViewWhereLinksAndMenusReachIt)
{
    // Only the main view is real here. The window's other screens stay placeholders, so nothing
    // else has to be set up.
    Screens windowScreens = Screens::placeholders();
    windowScreens.mainView = Screens::shared().mainView; // the built one
    RootWindow window(app(), windowScreens);
    window.show();
    auto* main = qobject_cast<MainView*>(window.baseView());
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->selectedTab(), MainView::ai);

    // The main view is on screen, so the link is followed within the call and must not also stay
    // behind as a waiting one.
    app().handleDeepLink(u"wyvra://studio"_s);
    EXPECT_EQ(main->selectedTab(), MainView::studio);
    EXPECT_FALSE(PendingRoutes::pendingDeepLink());
    Notifications::post(Notifications::wyvraMenuNewNote);
    EXPECT_EQ(main->selectedTab(), MainView::notes);
    // The user was in the studio, so the new note is left for the notebook's screen to open.
    EXPECT_TRUE(NotesSegmentView::pendingNewNote);
}

// Starts each case from the docs, which are not among the cases, so every route changes the tab
// and reports exactly one event.
TEST_F(MainViewFixture, EachDestinationSelectsItsTabAndReportsItsName)
{
    const struct {
        Destination destination;
        int tab;
        QString page;
        std::optional<QString> reported;
    } cases[] = {
        {Destination::home, MainView::home, u"assistant"_s, u"home"_s},
        {Destination::assistant, MainView::ai, u"assistant"_s, u"ai"_s},
        {Destination::studio, MainView::studio, u"studio"_s, u"stickers"_s}, // the studio reports as "stickers"
        {Destination::settings, MainView::settings, u"settings"_s, u"settings"_s},
        {Destination::notebook, MainView::notes, u"library:notes"_s, u"notes"_s},
        {Destination::sketches, MainView::sketch, u"library:sketch"_s, u"sketch"_s},
        {Destination::stickers, MainView::stickers, u"stickers"_s, std::nullopt}, // no name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        viewAt(MainView::docs);
        PostedNotifications posted(routeNames());
        view().route(PushDestination::of(c.destination));
        EXPECT_EQ(view().selectedTab(), c.tab);
        EXPECT_EQ(shownPage(), c.page);
        // For the stickers the list holds one empty entry: the opening is reported, but without a
        // name.
        EXPECT_EQ(tabOpenedSubtypes(), (QList<std::optional<QString>>{c.reported}));
        EXPECT_EQ(posted.names, QStringList{flush});
    }
    // Docs from docs: the editors are asked, nothing else happens.
    viewAt(MainView::docs);
    // The tab does not change, so there is no report and no new page, but the editors are still
    // asked to save.
    PostedNotifications posted(routeNames());
    view().route(PushDestination::of(Destination::docs));
    EXPECT_EQ(posted.names, QStringList{flush});
    EXPECT_TRUE(tabOpenedSubtypes().isEmpty());
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(MainViewFixture, TheAssistantStaysOnScreenBetweenItsTwoTabsAndOtherTabsAreMadeAfresh)
{
    // The page is remembered by its address, so a page made again under the same name would be
    // noticed.
    QWidget* assistant = view().tabContent();
    view().setSelectedTab(MainView::home);
    EXPECT_EQ(view().tabContent(), assistant);
    view().setSelectedTab(MainView::ai);
    EXPECT_EQ(view().tabContent(), assistant);

    view().setSelectedTab(MainView::docs);
    QWidget* docs = view().tabContent();
    view().setSelectedTab(MainView::notes);
    view().setSelectedTab(MainView::docs);
    EXPECT_NE(view().tabContent(), docs);
    // The assistant appears once although its two tabs were visited in turn, and the docs appear
    // twice because they were left and opened again.
    EXPECT_EQ(made, (QStringList{u"assistant"_s, u"library:docs"_s, u"library:notes"_s, u"library:docs"_s}));

    view().setSelectedTab(42); // out of range: the settings
    EXPECT_EQ(shownPage(), u"settings"_s);
}

TEST_F(MainViewFixture, LibraryStudioAndStickerPagesSitEighteenPixelsInAndTheOthersFillTheDetail)
{
    // inset is the distance in pixels from the detail's left edge to the page's content.
    const struct {
        int tab;
        int inset;
    } cases[] = {{MainView::docs, 18}, {MainView::studio, 18}, {MainView::notes, 18}, {MainView::sketch, 18},
                 {MainView::stickers, 18}, {MainView::ai, 0}, {MainView::settings, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        view().setSelectedTab(c.tab);
        ASSERT_TRUE(deliverPosted()); // the layouts settle
        QWidget* page = view().tabContent();
        // A page may come wrapped in another widget, and the label inside marks where the content
        // begins.
        auto* label = qobject_cast<QLabel*>(page);
        if (!label)
            label = page->findChild<QLabel*>();
        // Measured in the detail's coordinates, so margins added at any level between the two are
        // included.
        EXPECT_EQ(label->mapTo(view().shell()->detail(), QPoint(0, 0)).x(), c.inset);
        // The page fills the detail's width even when inset, so the 18 pixels lie inside the page
        // and not beside it.
        EXPECT_EQ(page->width(), view().shell()->detail()->width());
    }
}

TEST_F(MainViewFixture, AskOpensANewChatInTheAssistantOnScreenOrLeavesItForTheAssistant)
{
    viewAt(MainView::home); // tab 0 shows the assistant too
    {
        PostedNotifications posted(routeNames());
        view().route(PushDestination::of(Destination::ask));
        EXPECT_EQ(posted.names, (QStringList{flush, startNewChat}));
        EXPECT_EQ(view().selectedTab(), MainView::ai);
        // The assistant was told directly. A flag left here as well would open a second new chat
        // later.
        EXPECT_FALSE(AIAssistantTab::pendingNewChat);
    }
    // From the docs the request cannot be posted to an assistant, so the flag carries it across
    // the change of tab.
    viewAt(MainView::docs);
    {
        PostedNotifications posted(routeNames());
        view().route(PushDestination::of(Destination::ask));
        EXPECT_EQ(posted.names, QStringList{flush});
        EXPECT_EQ(view().selectedTab(), MainView::ai);
        EXPECT_TRUE(AIAssistantTab::pendingNewChat);
    }
}

TEST_F(MainViewFixture, NewNoteAsksTheEditorsTwiceThenOpensANote)
{
    viewAt(MainView::docs);
    {
        PostedNotifications posted(routeNames());
        view().route(PushDestination::of(Destination::newNote));
        // The route asks the editors once and opening a new note asks them again. The notebook is
        // not on screen yet, so no request for a note is posted.
        EXPECT_EQ(posted.names, (QStringList{flush, flush}));
        EXPECT_TRUE(NotesSegmentView::pendingNewNote);
        EXPECT_EQ(view().selectedTab(), MainView::notes);
    }
    // The label page does not take the flag, so it is cleared by hand. The notebook is now on
    // screen, and the second route posts the request in place of setting the flag.
    NotesSegmentView::pendingNewNote = false;
    PostedNotifications posted(routeNames());
    view().route(PushDestination::of(Destination::newNote));
    EXPECT_EQ(posted.names, (QStringList{flush, flush, newNote}));
    EXPECT_FALSE(NotesSegmentView::pendingNewNote);
}

TEST_F(MainViewFixture, ASharedSessionIsLeftForTheAssistantAndSelectsIt)
{
    viewAt(MainView::docs);
    PostedNotifications posted(routeNames());
    view().route(PushDestination::sharedSession(42));
    // The main view observes before the recorder does: its own request to the editors comes first.
    EXPECT_EQ(posted.names, (QStringList{flush, flush, openChat}));
    EXPECT_EQ(posted.objects.at(2).toLongLong(), 42);
    // The id is kept as well as posted, because the docs were on screen and the assistant could
    // not hear the notification.
    EXPECT_EQ(AIAssistantTab::pendingSharedSessionId, 42);
    EXPECT_EQ(view().selectedTab(), MainView::ai);
}

TEST_F(MainViewFixture, ShareAndSessionLinksGoToTheLinkPreviewWithTheTokenAsWritten)
{
    // The token goes into the link as plain text. In "a%2Fb" the percent sign is itself encoded as
    // %25, giving a%252Fb, so decoding once returns the token as it was and not a slash.
    const struct {
        PushDestination destination;
        QString url;
    } cases[] = {
        {PushDestination::sharedContent(u"AbC123"_s), u"wyvra://share/AbC123"_s},
        {PushDestination::sessionInvite(u"tok"_s), u"wyvra://session/tok"_s},
        {PushDestination::sharedContent(u"a%2Fb"_s), u"wyvra://share/a%252Fb"_s},
    };
    viewAt(MainView::docs);
    for (const auto& c : cases) {
        PostedNotifications posted(routeNames());
        view().route(c.destination);
        // Asserted, not just expected, because the next check reads the second object.
        ASSERT_EQ(posted.names, (QStringList{flush, sharedLink}));
        // Fully encoded, so that the text compared shows every percent sequence as it stands in
        // the link.
        EXPECT_EQ(posted.objects.at(1).toUrl().toString(QUrl::FullyEncoded), c.url);
        // The preview opens over the current tab, so the docs stay selected.
        EXPECT_EQ(view().selectedTab(), MainView::docs);
    }
}

TEST_F(MainViewFixture, MenuCommandsOpenTheNewItemOnScreenOrLeaveItForTheTargetScreen)
{
    // Reads one flag by its short name. Any name other than chat and note means the document.
    const auto flag = [](const QString& which) {
        if (which == u"chat"_s)
            return AIAssistantTab::pendingNewChat;
        if (which == u"note"_s)
            return NotesSegmentView::pendingNewNote;
        return DocsSegmentView::pendingNewDocument;
    };
    const struct {
        const char* command;
        int from;
        QStringList posted;
        QString flagSet; // empty: none
        int tab;
    } cases[] = {
        {Notifications::wyvraMenuNewChat, MainView::ai, {flush, startNewChat}, {}, MainView::ai},
        // Tab 0 shows the same assistant: told at once, no flag left to fire later.
        {Notifications::wyvraMenuNewChat, MainView::home, {flush, startNewChat}, {}, MainView::ai},
        {Notifications::wyvraMenuNewChat, MainView::docs, {flush}, u"chat"_s, MainView::ai},
        {Notifications::wyvraMenuNewNote, MainView::notes, {flush, newNote}, {}, MainView::notes},
        {Notifications::wyvraMenuNewNote, MainView::ai, {flush}, u"note"_s, MainView::notes},
        {Notifications::wyvraMenuNewDocument, MainView::docs, {flush, newDocument}, {}, MainView::docs},
        {Notifications::wyvraMenuNewDocument, MainView::settings, {flush}, u"document"_s, MainView::docs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::to_string(c.from));
        clearHandOvers();
        viewAt(c.from);
        PostedNotifications posted(routeNames());
        // The command is not among the recorded names, so only what the main view posts in answer
        // is compared.
        Notifications::post(c.command);
        EXPECT_EQ(posted.names, c.posted);
        EXPECT_EQ(view().selectedTab(), c.tab);
        // Checks the three flags one by one: the named one must be set and the others not. With an
        // empty flagSet no name matches, so all three must be clear.
        for (const QString& which : {u"chat"_s, u"note"_s, u"document"_s})
            EXPECT_EQ(flag(which), which == c.flagSet) << which.toStdString();
    }
}

TEST_F(MainViewFixture, OpeningAChatSessionElsewhereSelectsTheAssistant)
{
    viewAt(MainView::studio);
    {
        // The block ends this recorder before the second one starts, so each sees only its own
        // post.
        PostedNotifications posted(routeNames());
        Notifications::post(Notifications::wyvraOpenChatSession, qint64(9));
        EXPECT_EQ(posted.names, (QStringList{flush, openChat})); // the main view observes first
        EXPECT_EQ(view().selectedTab(), MainView::ai);
    }
    PostedNotifications posted(routeNames());
    Notifications::post(Notifications::wyvraOpenChatSession, qint64(9));
    // No flush this time: the assistant is already selected, so no editor is being left.
    EXPECT_EQ(posted.names, QStringList{openChat}); // already there
}

TEST_F(MainViewFixture, OpenSettingsSelectsTheSettings)
{
    viewAt(MainView::docs);
    Notifications::post(Notifications::wyvraOpenSettings);
    EXPECT_EQ(view().selectedTab(), MainView::settings);
}

TEST_F(MainViewFixture, ALinkThatWaitedIsFollowedUnderThreeMinutesAndLeftInPlaceAfter)
{
    // The limit is exclusive: a link 179 seconds old is followed and one of exactly 180 is not.
    const struct {
        double age;
        bool followed;
    } cases[] = {{0, true}, {179, true}, {180, false}, {600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        // The link is dated back from the test's clock, so no time has to pass. The age is turned
        // into milliseconds: 179 becomes 179000.
        PendingRoutes::setPendingDeepLink(u"wyvra://studio"_s, clock->currentTime().addMSecs(qint64(-c.age * 1000)));
        // A new view for each case, because a waiting link is taken up at the first appearance and
        // view() would appear only once.
        MainView fresh(screens);
        fresh.show();
        EXPECT_EQ(fresh.selectedTab(), c.followed ? MainView::studio : MainView::ai);
        // A followed link is used up. One that is too old is not followed, but it is not removed
        // either.
        EXPECT_EQ(PendingRoutes::pendingDeepLink().has_value(), !c.followed);
        // The link that was too old is still there and would otherwise reach the next case.
        PendingRoutes::clearPendingRoutes();
    }
}

TEST_F(MainViewFixture, APushRouteThatWaitedIsFollowedUnderThreeMinutes)
{
    // The same limit as for links, checked on its two sides: 179 seconds and 180.
    const struct {
        double age;
        bool followed;
    } cases[] = {{179, true}, {180, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        PendingRoutes::setPendingPushRoute(QVariant::fromValue(PushDestination::of(Destination::notebook)),
                                           clock->currentTime().addSecs(qint64(-c.age)));
        MainView fresh(screens);
        fresh.show();
        EXPECT_EQ(fresh.selectedTab(), c.followed ? MainView::notes : MainView::ai);
        EXPECT_EQ(PendingRoutes::pendingPushRoute().has_value(), !c.followed);
        PendingRoutes::clearPendingRoutes();
    }
}

TEST_F(MainViewFixture, AWaitingSharedSessionBringsTheAssistantBackAfterTheRoutes)
{
    // The link alone would land on the docs. The waiting session is looked at after it and wins,
    // so the assistant ends up selected.
    PendingRoutes::setPendingDeepLink(u"wyvra://docs"_s, clock->currentTime());
    AIAssistantTab::pendingSharedSessionId = 5;
    EXPECT_EQ(view().selectedTab(), MainView::ai);
    EXPECT_EQ(AIAssistantTab::pendingSharedSessionId, 5); // the assistant's to take
}

TEST_F(MainViewFixture, ALinkNotificationClearsTheWaitingLinkEvenWhenItNamesNoPlace)
{
    viewAt(MainView::docs);
    // The first three cases expect the docs because nothing moves the tab away from where the test
    // starts. The one that does move it must stay last. Its text also has spaces around it and a
    // query, and neither keeps it from being followed.
    const struct {
        QVariant object;
        int tab;
    } cases[] = {
        {u"wyvra://nowhere"_s, MainView::docs},
        {QVariant(42), MainView::docs}, // not a text: ignored
        {QVariant(QUrl(u"wyvra://studio"_s)), MainView::docs},
        {u" https://wyvra.app/notes?x=1 "_s, MainView::notes},
    };
    for (const auto& c : cases) {
        PendingRoutes::setPendingDeepLink(u"wyvra://stickers"_s, clock->currentTime());
        Notifications::post(Notifications::wyvraOpenDeepLink, c.object);
        // The waiting link is dropped, not followed: no case ends on the stickers.
        EXPECT_FALSE(PendingRoutes::pendingDeepLink());
        EXPECT_EQ(view().selectedTab(), c.tab);
    }
}

TEST_F(MainViewFixture, APushRouteNotificationClearsTheWaitingRouteAndFollowsOnlyADestination)
{
    viewAt(MainView::docs);
    PendingRoutes::setPendingPushRoute(QVariant::fromValue(PushDestination::of(Destination::stickers)), clock->currentTime());
    // A text is not a destination even when it names one. The waiting route is cleared all the
    // same, and the stickers it pointed to are not opened.
    Notifications::post(Notifications::wyvraOpenPushRoute, u"settings"_s);
    EXPECT_FALSE(PendingRoutes::pendingPushRoute());
    EXPECT_EQ(view().selectedTab(), MainView::docs);
    Notifications::post(Notifications::wyvraOpenPushRoute, QVariant::fromValue(PushDestination::of(Destination::sketches)));
    EXPECT_EQ(view().selectedTab(), MainView::sketch);
}

// No main view is made here: the values are dropped on sign-out even when none exists to do it.
// Otherwise the next user to sign in would be taken to the last one's link or chat.
TEST_F(MainViewFixture, SigningOutDropsWhatWaitedForTheMainViewAndTheAssistant)
{
    PendingRoutes::setPendingDeepLink(u"wyvra://ask"_s, clock->currentTime());
    PendingRoutes::setPendingPushRoute(QVariant::fromValue(PushDestination::of(Destination::docs)), clock->currentTime());
    AIAssistantTab::pendingSharedSessionId = 3;
    AIAssistantTab::pendingChatId = 4;
    app().authenticationChanged(false);
    EXPECT_FALSE(PendingRoutes::pendingDeepLink());
    EXPECT_FALSE(PendingRoutes::pendingPushRoute());
    EXPECT_FALSE(AIAssistantTab::pendingSharedSessionId);
    EXPECT_FALSE(AIAssistantTab::pendingChatId);
}

TEST_F(MainViewFixture, RecentChatsShowTheCacheAtOnceThenTheServersListWhenItHasOne)
{
    chats.cached = {chat(1, u"2025-01-01T10:00:00Z"_s), chat(2, u"2025-01-02T10:00:00Z"_s)};
    // Chat 1 has a new time here: 10:00 at +02:00 is 08:00 UTC on 4 January, still later than chat
    // 3 on the 3rd, so the order is 1, 3.
    chats.server = {chat(3, u"2025-01-03T10:00:00.250Z"_s), chat(1, u"2025-01-04T10:00:00+02:00"_s)};
    view();
    ASSERT_TRUE(waitUntil([&] { return chats.fetches == 1; }));
    // Chat 2 was only in the cache and is gone: the server's list replaces the cached one and is
    // not merged with it.
    ASSERT_TRUE(waitUntil([&] { return ids(view().macChats()) == QList<qint64>{1, 3}; }));

    // An empty or failed fetch keeps what is shown.
    for (const bool fail : {false, true}) {
        // The first round answers with an empty list, the second throws. Both must leave 1 and 3
        // in place.
        chats.server = {};
        chats.failFetch = fail;
        view().loadMacChats();
        // Lets the fetch finish, so the check below comes after the answer and not before it.
        ASSERT_TRUE(deliverPosted());
        EXPECT_EQ(ids(view().macChats()), (QList<qint64>{1, 3}));
    }
}

TEST_F(MainViewFixture, TheCacheIsShownOnlyWhileNoChatsAreShown)
{
    chats.cached = {chat(1, u"2025-01-01T10:00:00Z"_s)};
    view();
    ASSERT_TRUE(deliverPosted());
    chats.cached = {chat(2, u"2025-01-01T10:00:00Z"_s)};
    // The server has no chats in this test, so whatever is shown came from the cache. The list
    // already holds chat 1, and the changed cache must not replace it.
    view().loadMacChats();
    EXPECT_EQ(ids(view().macChats()), QList<qint64>{1});
}

TEST(MainViewChats, NewestFirstReadsInternetTimesWithOrWithoutFractionsAndPutsTheRestLast)
{
    QList<ChatSessionSummary> list{
        chat(1, u"not a date"_s),
        chat(2, u"2025-03-01T09:00:00Z"_s),
        chat(3, u"2025-03-01T09:00:00.500Z"_s),
        chat(4, u"2025-03-01T12:00:00+05:00"_s), // 07:00 UTC
        chat(5, u""_s),
        chat(6, u"2025-03-01T10:00:00"_s), // no zone: not an internet date-time
        chat(7, u"2026-01-01T00:00:00Z"_s),
    };
    // The four readable times are compared as moments: 2026 first, then 09:00:00.500, 09:00:00 and
    // last 07:00 UTC, though its text says 12:00.
    MainView::sortChatsNewestFirst(list);
    const QList<qint64> order = ids(list);
    EXPECT_EQ(order.mid(0, 4), (QList<qint64>{7, 3, 2, 4}));
    // Compared as a set, because the order among the chats without a readable time is not fixed.
    EXPECT_EQ(QSet<qint64>(order.begin() + 4, order.end()), (QSet<qint64>{1, 5, 6}));
}

TEST_F(MainViewFixture, AnUnavailableChatLeavesTheListAndClearingTheHistoryEmptiesIt)
{
    // Chat 7 is listed twice, so the removal has to take out every entry with that id and not stop
    // at the first.
    chats.server = {chat(7, u"2025-01-05T00:00:00Z"_s), chat(1, u"2025-01-04T00:00:00Z"_s),
                    chat(7, u"2025-01-03T00:00:00Z"_s), chat(2, u"2025-01-02T00:00:00Z"_s)};
    view();
    ASSERT_TRUE(waitUntil([&] { return view().macChats().size() == 4; }));

    // A text with the right digits is still not an id, so all four entries stay.
    Notifications::post(Notifications::wyvraChatSessionUnavailable, u"7"_s); // not a number
    EXPECT_EQ(view().macChats().size(), 4);
    Notifications::post(Notifications::wyvraChatSessionUnavailable, qint64(7));
    // The remaining chats keep their order.
    EXPECT_EQ(ids(view().macChats()), (QList<qint64>{1, 2}));
    Notifications::post(Notifications::wyvraChatHistoryCleared);
    EXPECT_TRUE(view().macChats().isEmpty());
}

} // namespace wyvra::testing
