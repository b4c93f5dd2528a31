// The sidebar's content: the "New" menu, the section rows, the recent chats and the account row,
// clicked as a user would.
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/SharedFilesProfileImage.h"
#include "Wyvra/assistant/AIAssistantTabView.h"
#include "Wyvra/assistant/AssistantEmptyState.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/assistant/InputBar.h"
#include "Wyvra/integrations/SearchView.h"
#include "Wyvra/shell/MacFlushShell.h"
#include "Wyvra/shell/MacWindowSceneReader.h"
#include "Wyvra/shell/MainViewSidebar.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "tests/Wyvra/shell/MainViewFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Finds the sidebar's parts by the text a user reads. A title that is not found adds a failure
// naming it and gives null.
class SidebarFixture : public MainViewFixture {
protected:
    // Builds and shows the main view on first use, so whatever the sidebar should start from must
    // be set before this call.
    MainViewSidebar& sidebar() { return *view().sidebar(); }

    QAction* newMenuItem(const QString& title)
    {
        for (QAction* action : sidebar().newMenu()->actions()) {
            if (action->text() == title)
                return action;
        }
        ADD_FAILURE() << "no item " << title.toStdString();
        return nullptr;
    }

    ui::ContentButton* row(const QString& title)
    {
        for (auto* row : sidebar().sectionRows()) {
            if (row->text() == title)
                return row;
        }
        ADD_FAILURE() << "no row " << title.toStdString();
        return nullptr;
    }

    // The view shown with these chats from the server.
    void showChats(QList<ChatSessionSummary> list)
    {
        // Set before view(), so that a view made here finds the list at its first fetch. A view
        // that already exists is not told to read again.
        chats.server = std::move(list);
        view();
        // Only the number of rows is compared. ASSERT_TRUE leaves this helper and not the test,
        // which goes on after it.
        ASSERT_TRUE(waitUntil([&] { return sidebar().chatRows().size() == chats.server.size(); }));
    }
};

} // namespace

TEST_F(SidebarFixture, TheColumnIsOneColourFromItsHeaderToTheChatListInBothSchemes)
{
    for (const ui::Scheme scheme : {ui::Scheme::light, ui::Scheme::dark}) {
        SCOPED_TRACE(scheme == ui::Scheme::dark ? "dark" : "light");
        // The scheme is shared by the whole process, hence the release with nullopt after the
        // loop.
        ui::ColorScheme::shared().force(scheme);
        QWidget* column = view().shell()->findChild<QWidget*>(u"sidebarColumn"_s);
        ASSERT_TRUE(column);
        // Lets the queued events of the scheme change arrive before the column is drawn.
        ASSERT_TRUE(deliverPosted());
        const QImage drawn = column->grab().toImage();
        auto* chats = sidebar().findChild<QScrollArea*>();
        // Four pixels above the bottom edge of the list and halfway across. No chats are given in
        // this test, so no row covers the spot. The point is mapped to the column because the
        // picture is of the column.
        const QPoint belowTheChats = chats->viewport()->mapTo(column, QPoint(chats->viewport()->width() / 2,
                                                                             chats->viewport()->height() - 4));
        // Three pixels from the top, where the column's header is.
        const QColor header = drawn.pixelColor(column->width() / 2, 3);
        // Compared as colour names, so a failure prints two readable values.
        EXPECT_EQ(drawn.pixelColor(belowTheChats).name(), header.name());
    }
    ui::ColorScheme::shared().force(std::nullopt);
}

// At the window's smallest size on a short screen (1600×1000 at scale 2), the rows keep their height
// and the recent chats give up theirs: a squeezed row cuts its label.
TEST_F(SidebarFixture, AtTheSmallestWindowTheRowsKeepTheirHeightAndTheChatsScroll)
{
    // Three chats give the list some content, so it competes with the rows for the height.
    showChats({chat(1, u"2025-01-03T00:00:00Z"_s, u"First chat"_s), chat(2, u"2025-01-02T00:00:00Z"_s, u"Second chat"_s),
               chat(3, u"2025-01-01T00:00:00Z"_s, u"Third chat"_s)});
    // The minimum size is for the whole window. The menu bar takes its share of that height, and
    // the view gets what is left.
    QMenuBar menuBar;
    menuBar.addMenu(u"File"_s);
    for (const QSize available : {QSize(800, 470), QSize(800, 500), QSize(1280, 680)}) {
        SCOPED_TRACE(available.height());
        const QSize smallest = MacWindowSceneReader::mainWindowMinimumSize(available);
        view().resize(smallest.width(), smallest.height() - menuBar.sizeHint().height());
        QCoreApplication::processEvents();
        // The New button and the account row are held to the same rule as the section rows.
        QList<QWidget*> rows{sidebar().newButton(), sidebar().accountRow()};
        for (auto* row : sidebar().sectionRows())
            rows << row;
        for (QWidget* row : rows) {
            // A row below its size hint is squeezed and would cut its label.
            EXPECT_GE(row->height(), row->sizeHint().height()) << row->objectName().toStdString();
            // The height alone is not enough: a row of full height can still be cut off by its
            // parent or covered by a neighbour, and then its visible region is smaller than its
            // own rectangle.
            EXPECT_TRUE(row->visibleRegion().boundingRect() == row->rect()) << row->objectName().toStdString();
        }
    }
}

TEST_F(SidebarFixture, TheNewMenuOpensTheNewItemOnScreenOrLeavesItForItsScreen)
{
    // Read anew at each call, in the order chat, document, notebook, sketch. The lists in the
    // cases use the same order.
    const auto flags = [] {
        return QList<bool>{AIAssistantTab::pendingNewChat, DocsSegmentView::pendingNewDocument,
                           NotesSegmentView::pendingNewNote, SketchSegmentView::pendingNewSketch};
    };
    // Each item has two outcomes. With its screen showing, a notification is posted and no flag
    // stays. From elsewhere only the editors are asked to flush, the flag is left for the screen
    // and its tab is selected. New Chat from docs, for example, posts just the flush, sets the
    // first flag and ends on the assistant. Home counts as the assistant's screen.
    const struct {
        QString item;
        int from;
        QStringList posted;
        QList<bool> flags;
        int tab;
    } cases[] = {
        {u"New Chat"_s, MainView::ai, {flush, startNewChat}, {false, false, false, false}, MainView::ai},
        {u"New Chat"_s, MainView::home, {flush, startNewChat}, {false, false, false, false}, MainView::ai},
        {u"New Chat"_s, MainView::docs, {flush}, {true, false, false, false}, MainView::ai},
        {u"New Document"_s, MainView::docs, {flush, QString::fromLatin1(Notifications::wyvraMacNewDocument)},
         {false, false, false, false}, MainView::docs},
        {u"New Document"_s, MainView::ai, {flush}, {false, true, false, false}, MainView::docs},
        {u"New Notebook"_s, MainView::notes, {flush, QString::fromLatin1(Notifications::wyvraMacNewNote)},
         {false, false, false, false}, MainView::notes},
        {u"New Notebook"_s, MainView::studio, {flush}, {false, false, true, false}, MainView::notes},
        {u"New Sketch"_s, MainView::sketch, {flush, QString::fromLatin1(Notifications::wyvraMacNewSketch)},
         {false, false, false, false}, MainView::sketch},
        {u"New Sketch"_s, MainView::settings, {flush}, {false, false, false, true}, MainView::sketch},
    };
    EXPECT_EQ(sidebar().newButton()->text(), u"New"_s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.toStdString() + " from " + std::to_string(c.from));
        // The pages here are labels that never take a flag, so one left by the previous case would
        // spoil this one.
        clearHandOvers();
        viewAt(c.from);
        // Made after viewAt, so the flush that selecting the starting tab may post is not
        // recorded.
        PostedNotifications posted(routeNames());
        newMenuItem(c.item)->trigger();
        EXPECT_EQ(posted.names, c.posted);
        EXPECT_EQ(flags(), c.flags);
        EXPECT_EQ(view().selectedTab(), c.tab);
    }
}

TEST_F(SidebarFixture, WyvraAIStartsANewChatAndTheOtherRowsSelectTheirTab)
{
    const QStringList titles{u"Wyvra AI"_s, u"Docs"_s, u"Notebook"_s, u"Sketches"_s, u"Studio"_s, u"Stickers"_s};
    QStringList shown;
    for (auto* row : sidebar().sectionRows())
        shown << row->text();
    EXPECT_EQ(shown, titles);

    // With the assistant on screen its row still acts although it is selected: it starts a new
    // chat, unlike the other rows, which do nothing then.
    viewAt(MainView::ai);
    {
        PostedNotifications posted(routeNames());
        row(u"Wyvra AI"_s)->click();
        EXPECT_EQ(posted.names, (QStringList{flush, startNewChat}));
        EXPECT_EQ(view().selectedTab(), MainView::ai);
    }
    const struct {
        QString title;
        int tab;
    } rows[] = {{u"Docs"_s, MainView::docs}, {u"Notebook"_s, MainView::notes}, {u"Sketches"_s, MainView::sketch},
                {u"Studio"_s, MainView::studio}, {u"Stickers"_s, MainView::stickers}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title.toStdString());
        // Each turn starts from the assistant, so the row clicked first is never the selected one.
        viewAt(MainView::ai);
        PostedNotifications posted(routeNames());
        row(r.title)->click();
        EXPECT_EQ(posted.names, QStringList{flush});
        EXPECT_EQ(view().selectedTab(), r.tab);
        row(r.title)->click(); // the selected row: nothing
        // The recorder is the same one as before the second click, so the list still holding a
        // single flush shows that this click posted nothing.
        EXPECT_EQ(posted.names, QStringList{flush});
    }
    // From another tab there is no assistant to tell, so the new chat waits in the flag and only
    // the flush is posted.
    viewAt(MainView::docs);
    PostedNotifications posted(routeNames());
    row(u"Wyvra AI"_s)->click();
    EXPECT_EQ(posted.names, QStringList{flush});
    EXPECT_TRUE(AIAssistantTab::pendingNewChat);
    EXPECT_EQ(view().selectedTab(), MainView::ai);
}

TEST_F(SidebarFixture, ARecentChatOpensInTheAssistantOnScreenOrWaitsForIt)
{
    showChats({chat(11, u"2025-01-02T00:00:00Z"_s, u"Trip plans"_s)});
    // pending is the chat id that should be left waiting. From the studio, 11 stays in
    // pendingChatId, since no assistant is there to hear the notification. With the assistant
    // showing, the id travels in the notification and nothing is left behind.
    const struct {
        int from;
        QStringList posted;
        std::optional<qint64> pending;
    } cases[] = {
        {MainView::ai, {flush, openChat}, std::nullopt},
        {MainView::home, {flush, openChat}, std::nullopt}, // tab 0 shows the assistant: no stale id
        {MainView::studio, {flush}, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        clearHandOvers();
        viewAt(c.from);
        PostedNotifications posted(routeNames());
        sidebar().chatRows().at(0)->click();
        EXPECT_EQ(posted.names, c.posted);
        // The second notification exists only where the assistant was on screen, and its object
        // carries the chat's id.
        if (posted.names.size() == 2) {
            EXPECT_EQ(posted.objects.at(1).toLongLong(), 11);
        }
        EXPECT_EQ(AIAssistantTab::pendingChatId, c.pending);
        EXPECT_EQ(view().selectedTab(), MainView::ai);
    }
}

TEST_F(SidebarFixture, ChatRowsShowTheirTitleAndASharedBadgeOnlyForSharedChats)
{
    // One chat for each state of isShared. The third also has no title, so it shows the fallback
    // "AI Chat".
    showChats({chat(1, u"2025-01-04T00:00:00Z"_s, u"Shared one"_s, true),
               chat(2, u"2025-01-03T00:00:00Z"_s, u"Not shared"_s, false),
               chat(3, u"2025-01-02T00:00:00Z"_s, {}, std::nullopt)});
    const auto rows = sidebar().chatRows();
    // Asks about visibility relative to the sidebar, so the answer does not depend on the state of
    // the window.
    EXPECT_TRUE(sidebar().recentChatsHeader()->isVisibleTo(&sidebar()));
    EXPECT_EQ(sidebar().recentChatsHeader()->text(), u"Recent Chats"_s);
    EXPECT_EQ(rows.at(0)->shownTitle(), u"Shared one"_s);
    EXPECT_TRUE(rows.at(0)->showsSharedBadge());
    // The badge is only a picture to the eye, so the accessible name has to say it in words.
    EXPECT_EQ(rows.at(0)->accessibleName(), u"Shared one, Shared"_s);
    EXPECT_FALSE(rows.at(1)->showsSharedBadge());
    EXPECT_EQ(rows.at(2)->shownTitle(), u"AI Chat"_s);
    EXPECT_FALSE(rows.at(2)->showsSharedBadge());
}

TEST_F(SidebarFixture, DeletingFromTheContextMenuRemovesTheChatAtOnceAndAsksTheServer)
{
    showChats({chat(5, u"2025-01-02T00:00:00Z"_s, u"Only chat"_s)});
    // Made without a parent, so the test owns the menu and the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(sidebar().chatRows().at(0)->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().at(0)->text(), u"Delete"_s);
    menu->actions().at(0)->trigger();
    // Checked without waiting: the chat must leave the list on the click and not when the server
    // answers.
    EXPECT_TRUE(view().macChats().isEmpty());
    // The fake records the id as soon as it is called, so this needs no wait either.
    EXPECT_EQ(chats.deleted, QList<qint64>{5});
    EXPECT_TRUE(sidebar().chatRows().isEmpty());
    // With its last chat gone, the section hides its header as well.
    EXPECT_FALSE(sidebar().recentChatsHeader()->isVisibleTo(&sidebar())); // header included
}

TEST_F(SidebarFixture, AChatTheBackendKeepsComesBackWithTheReason)
{
    using Kind = ChatSessionsService::DeleteOutcome::Kind;
    for (const Kind kind : {Kind::refused, Kind::unreachable}) {
        // In the second round the two chats are already listed from the first, so the wait inside
        // ends at once.
        showChats({chat(5, u"2025-01-02T00:00:00Z"_s, u"Kept"_s), chat(6, u"2025-01-01T00:00:00Z"_s, u"Other"_s)});
        // A refusal carries the status 403, the unreachable case 0. The expected text is taken
        // from the outcome itself, so the test does not fix the wording.
        chats.deleteOutcome = {kind, kind == Kind::refused ? 403 : 0};
        QStringList notices;
        // Its end breaks the connection. It is declared after notices and so destroyed first,
        // which keeps the lambda from writing to a list that is gone.
        QObject listener;
        QObject::connect(&view(), &MainView::macChatNotice, &listener, [&](const QString& text) { notices << text; });
        view().deleteMacChat(5);
        // The order matters: chat 5 is the newer one and must return to its old place above 6, not
        // to the end.
        ASSERT_TRUE(waitUntil([&] { return ids(view().macChats()) == QList<qint64>{5, 6}; }));
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0], chats.deleteOutcome.message());
        // Guards the comparison above, which two empty texts would also pass.
        EXPECT_FALSE(notices[0].isEmpty());
    }
}

TEST_F(SidebarFixture, AChatAppearsUnderRecentChatsOnceItsFirstTurnIsSaved)
{
    showChats({chat(5, u"2025-01-02T00:00:00Z"_s, u"Older"_s)});
    // The backend titles the new chat with its first message.
    chats.server.prepend(chat(9, u"2025-01-03T00:00:00Z"_s, u"Trip plans"_s));
    // The server's list already holds chat 9 when the signal comes, so the read it sets off finds
    // the chat.
    Q_EMIT ChatTurnSync::shared().turnSaved(9, {});
    ASSERT_TRUE(waitUntil([&] { return sidebar().chatRows().size() == 2; }));
    // Newest first: 3 January comes before 2 January.
    EXPECT_EQ(ids(view().macChats()), (QList<qint64>{9, 5}));
    // A chat already listed with its title is not read again for every reply.
    const int fetches = chats.fetches;
    Q_EMIT ChatTurnSync::shared().turnSaved(9, {});
    // The fake counts a fetch as soon as it is called, so a read begun by the signal would already
    // show here.
    EXPECT_EQ(chats.fetches, fetches);
}

TEST_F(SidebarFixture, ASharedChatJustJoinedAppearsUnderRecentChats)
{
    showChats({chat(5, u"2025-01-02T00:00:00Z"_s, u"Older"_s)});
    chats.server.prepend(chat(12, u"2025-01-03T00:00:00Z"_s, u"Weekend trip"_s));
    // Chat 12 is not in the list the view holds, and that is what makes it read the list again.
    // The object is a qint64, the type the ids have.
    Notifications::post(Notifications::wyvraOpenChatSession, qint64(12));
    ASSERT_TRUE(waitUntil([&] { return sidebar().chatRows().size() == 2; }));
    EXPECT_EQ(ids(view().macChats()), (QList<qint64>{12, 5}));
    // Opening a chat that is listed already reads nothing again.
    const int fetches = chats.fetches;
    Notifications::post(Notifications::wyvraOpenChatSession, qint64(5));
    // Chat 5 is listed, so the count must stay as it was before the post.
    EXPECT_EQ(chats.fetches, fetches);
}

TEST_F(SidebarFixture, SearchOpensOverTheMainViewAndLeadsToTheDocumentsOrTheAssistant)
{
    // Clicks the button, then looks through the top-level widgets, because the search is not found
    // inside the sidebar. A closed search may still exist for a while, so only a visible one
    // counts.
    const auto openSearch = [this]() -> SearchView* {
        auto* button = sidebar().findChild<QAbstractButton*>(u"searchButton"_s);
        if (!button)
            return nullptr;
        button->click();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* search = top->findChild<SearchView*>(); search && search->isVisible())
                return search;
        return nullptr;
    };
    viewAt(MainView::ai);
    SearchView* search = openSearch();
    ASSERT_NE(search, nullptr);
    // Closing may delete the view, and the QPointer turns null then. The wait below accepts both a
    // deleted and a hidden search.
    QPointer<SearchView> first(search);
    search->openDocument({u"d1"_s, QUuid::createUuid().toString(QUuid::WithoutBraces), u"Essay"_s, {}});
    EXPECT_EQ(view().selectedTab(), MainView::docs);
    // The first search must be gone before the next opens, or openSearch could find the old one
    // again.
    EXPECT_TRUE(waitUntil([&first] { return !first || !first->isVisible(); }));

    search = openSearch();
    ASSERT_NE(search, nullptr);
    search->openChat({42, u"A chat"_s, {}});
    // The step before ended on the docs, so reaching the assistant shows that the chat moved the
    // tab.
    EXPECT_EQ(view().selectedTab(), MainView::ai);
}

TEST_F(SidebarFixture, TheAccountRowFollowsTheSavedNameAtOnce)
{
    // Set before sidebar() builds the view, so the row starts with this name. It begins with a
    // plus sign, which has no upper case, and is shown unchanged.
    WyvraDataService::setProfileName(u"+91 98765 43210"_s);
    AccountRow* row = sidebar().accountRow();
    EXPECT_EQ(row->text(), u"+91 98765 43210"_s);
    WyvraDataService::setProfileName(u"kim lee"_s); // saved on the profile page
    // Checked right after saving, without an event loop turn: the row must follow within the call.
    EXPECT_EQ(row->text(), u"Kim lee"_s);
    EXPECT_EQ(row->accessibleName(), u"Kim lee"_s);
}

TEST_F(SidebarFixture, TheAccountRowShowsTheProfilePhotoSavedBeforeAndAfterItWasMade)
{
    // Makes a 64 by 64 picture of one colour. PNG loses nothing, so the colour read from the row
    // can be compared exactly.
    const auto png = [](QColor colour) {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    // Set in an earlier run: read when the row is made.
    ASSERT_TRUE(WyvraDataService::saveProfileImage(png(Qt::darkCyan)));
    AccountRow* row = sidebar().accountRow();
    // The picture may come after the row is made, so its arrival is waited for.
    ASSERT_TRUE(waitUntil([&] { return row->picture().has_value(); }));
    EXPECT_EQ(row->picture()->pixelColor(10, 10), QColor(Qt::darkCyan));

    // Changed on the profile page, then removed.
    ASSERT_TRUE(WyvraDataService::saveProfileImage(png(Qt::darkRed)));
    // The old picture can still be there or be missing for a moment, so the test checks that there
    // is one before it reads the pixel.
    EXPECT_TRUE(waitUntil([&] { return row->picture() && row->picture()->pixelColor(10, 10) == QColor(Qt::darkRed); }));
    WyvraDataService::removeProfileImage();
    // Removing the photo must leave the row with no picture, not with the last one.
    EXPECT_TRUE(waitUntil([&] { return !row->picture(); }));
}

TEST_F(SidebarFixture, TheAccountRowShowsTheNameWithAnUpperCaseFirstLetterAndOpensTheSettings)
{
    // Only the first letter changes. "éva ÅSE" becomes "Éva ÅSE": an accented letter is raised
    // too, and the capitals after it stay as typed.
    const struct {
        QString name;
        QString shown;
    } names[] = {{u"kim lee"_s, u"Kim lee"_s}, {u"éva ÅSE"_s, u"Éva ÅSE"_s}, {u"Kim"_s, u"Kim"_s}};
    for (const auto& n : names) {
        WyvraDataService::setProfileName(n.name);
        EXPECT_EQ(sidebar().accountRow()->shownName(), n.shown);
    }
    // The last name set by the loop is "Kim", which gives one letter.
    EXPECT_EQ(sidebar().accountRow()->initials(), u"K"_s);

    viewAt(MainView::ai);
    PostedNotifications posted(routeNames());
    sidebar().accountRow()->click();
    EXPECT_EQ(posted.names, QStringList{flush});
    EXPECT_EQ(view().selectedTab(), MainView::settings);
    sidebar().accountRow()->click();
    // The settings are already selected, so the second click adds no flush.
    EXPECT_EQ(posted.names, QStringList{flush});
}

} // namespace wyvra::testing

namespace wyvra::testing {

TEST_F(SidebarFixture, SendingFromTheAssistantWithTheMouseKeepsTheFocusInTheMessageField)
{
    QPointer<AIAssistantTabView> tab;
    // Replaces the label with the real assistant. It must be set before viewAt, because the view
    // gets its screens when it is made.
    screens.assistantTab = [&tab](QWidget* parent) {
        auto* made = new AIAssistantTabView({}, parent);
        tab = made;
        return made;
    };
    viewAt(MainView::ai);
    // Qt reports a focus widget only while one of its windows is active.
    QApplication::setActiveWindow(&view());
    QCoreApplication::processEvents();
    ASSERT_TRUE(tab);
    // The order is fixed: sending from the start screen brings up the conversation, so the second
    // round finds the input bar. The assertion on showsEmptyState checks this before each round.
    for (const bool startScreen : {true, false}) {
        SCOPED_TRACE(startScreen ? "start screen" : "input bar");
        ASSERT_EQ(tab->showsEmptyState(), startScreen);
        QPlainTextEdit* field = startScreen ? tab->emptyState()->composer() : tab->inputBar()->textEdit();
        field->setFocus();
        QTest::keyClicks(field, u"hello"_s);
        // Sent with a click on the round button, which then turns into Stop and back.
        auto* send = tab->findChild<QAbstractButton*>(startScreen ? u"composerSend"_s : u"trailingButton"_s);
        ASSERT_TRUE(send);
        // A real mouse press can move the focus to the button by its focus policy. Calling click()
        // would skip that and prove nothing.
        QTest::mouseClick(send, Qt::LeftButton);
        QCoreApplication::processEvents();
        // In the first round the text was typed into the start screen's composer, yet the focus is
        // expected in the input bar's field, which takes over once the message is sent.
        EXPECT_EQ(QApplication::focusWidget(), tab->inputBar()->textEdit())
            << (QApplication::focusWidget() ? (QApplication::focusWidget()->objectName() + u" "_s + QString::fromLatin1(QApplication::focusWidget()->metaObject()->className()) + u" in "_s + QApplication::focusWidget()->parentWidget()->objectName()).toStdString() : "none");
        // The focus is checked a second time after the reply has ended, because the button changes
        // back then and could take it.
        testing::waitUntil([&] { return !tab->tab().isStreaming && !tab->tab().generationTask; }, std::chrono::seconds(5));
        EXPECT_EQ(QApplication::focusWidget(), tab->inputBar()->textEdit())
            << (QApplication::focusWidget() ? (QApplication::focusWidget()->objectName() + u" "_s + QString::fromLatin1(QApplication::focusWidget()->metaObject()->className()) + u" in "_s + QApplication::focusWidget()->parentWidget()->objectName()).toStdString() : "none");
    }
}

} // namespace wyvra::testing
