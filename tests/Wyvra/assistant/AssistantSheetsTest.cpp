/*
 * Runs the assistant's sheets and pickers in process against scripted services and checks what
 * they show, store and report. ConfigPickerTest installs two fakes whose answers the picker
 * awaits, then reads back its sections, the tab and the stored defaults. The history, document and
 * camera tests drive their widgets directly and record callbacks in local variables. The last
 * tests check plain rules on a tab's state and a card that follows a model's progress signal.
 * Fixtures that install a fake as a shared service take it out again in their destructor, so a
 * later test doesn't meet a dangling pointer.
 */
#include "Wyvra/assistant/CameraCaptureView.h"
#include "Wyvra/assistant/ConfigPickerView.h"
#include "Wyvra/assistant/DocumentPickerSheet.h"
#include "Wyvra/assistant/ModelDownloadCard.h"
#include "Wyvra/assistant/SessionHistorySheet.h"
#include "Wyvra/assistant/TranscriptPaneRules.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Connection = IntegrationsService::Connection;
using Installation = GithubReviewService::Installation;

const QString chooseSource = u"Choose AI source"_s;
const QString sharedChats = u"Shared chats"_s;

// A minimal GitHub installation. The tests depend on there being one in the list, not on its field
// values.
Installation installation()
{
    return {u"1"_s, u"11"_s, u"acme"_s, u"Organization"_s, u"all"_s, {}, {}};
}

// Each call draws a new id, so two connections to the same provider stay distinct. The last
// argument marks one whose access has run out.
Connection connection(const QString& provider, const QString& label = u"Acme"_s, bool needsReconnect = false)
{
    return {QUuid::createUuid().toString(), provider, label, {}, needsReconnect};
}

// Scripted answers of the two status requests the picker makes when shown.
class ScriptedGithub final : public GithubReviewService {
public:
    // A copy: co_return moves from what it is given.
    QCoro::Task<QList<Installation>> listInstallations() override
    {
        // The copy leaves answer in place, so a test can load the status several times from one
        // script.
        std::optional<QList<Installation>> copy = answer;
        // An unset answer plays a failed request. The exception is stored in the task and rethrown
        // where the picker awaits it, while an empty list is a successful answer with no
        // installations.
        if (!copy)
            throw GithubReviewError(u"Something went wrong. Please try again."_s);
        co_return *copy;
    }
    std::optional<QList<Installation>> answer;
};
class ScriptedIntegrations final : public IntegrationsService {
public:
    QCoro::Task<std::optional<QList<Connection>>> fetchConnections() override
    {
        // This request reports failure by an empty optional instead of an exception, so an unset
        // answer goes straight through to the caller.
        std::optional<QList<Connection>> copy = answer;
        co_return copy;
    }
    std::optional<QList<Connection>> answer;
};

// Holds the tab and both fakes for the whole test, while the pickers are locals of the test body.
// The pickers are therefore destroyed before the tab and services they work on.
class ConfigPickerTest : public testing::AppGroupFixture {
protected:
    ConfigPickerTest()
    {
        GithubReviewService::install(&github);
        IntegrationsService::install(&integrations);
    }
    // The body runs before the members are destroyed, so the services are unset while the fakes
    // still exist.
    ~ConfigPickerTest() override
    {
        GithubReviewService::install(nullptr);
        IntegrationsService::install(nullptr);
    }

    // Builds a picker on the fixture's tab. Without onGithubReview the callback stays empty, which
    // the picker takes as GitHub review not being on offer. Passing shared switches it to the
    // layout for a shared chat.
    std::unique_ptr<ConfigPickerView> picker(std::optional<ConfigPickerView::SharedChatInfo> shared = std::nullopt,
                                             bool withGithubReview = true)
    {
        ConfigPickerView::Callbacks callbacks;
        callbacks.onClose = [this] { ++closes; };
        if (withGithubReview)
            callbacks.onGithubReview = [] {};
        callbacks.onStopInvite = [] {};
        return std::make_unique<ConfigPickerView>(tab, callbacks, shared);
    }
    // Writes the raw comma-separated list, such as "linear,jira", past the picker, as if an
    // earlier run had left it there.
    void storeProviders(const QString& raw)
    {
        standardDefaults().setString(QString::fromLatin1(ConfigPickerView::workProvidersKey), raw);
    }
    // A missing key reads as an empty string, so a cleared list compares equal to QString()
    // whether the picker removed the key or stored an empty value.
    QString storedProviders() { return standardDefaults().string(QString::fromLatin1(ConfigPickerView::workProvidersKey)).value_or(QString()); }

    AIAssistantTab tab;
    ScriptedGithub github;
    ScriptedIntegrations integrations;
    // Counts over all pickers of one test. GoogleTest builds a new fixture for each test, so it
    // starts at 0 there.
    int closes = 0;
};

TEST_F(ConfigPickerTest, thePopupAndItsHeaderStayOverTheirWindowAlsoWhenItIsSmallerThanThePopup)
{
    // The usual window, and the smallest one on 1600×1000 at scale 2 (800×500 logical).
    for (const QSize size : {QSize(1080, 720), QSize(640, 470)}) {
        SCOPED_TRACE(size.height());
        QWidget window;
        window.resize(size);
        auto* anchor = new QWidget(&window);
        // The anchor sits 60 pixels above the lower edge, at y 660 in the taller window and 410 in
        // the smaller one. A popup that simply opened below it would run out of the window.
        anchor->setGeometry(40, size.height() - 60, 30, 30);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ConfigPickerView* view = ConfigPickerView::popUp(anchor, tab, {}, std::nullopt);
        QWidget* popover = view->window();
        // The window's area in global coordinates, because a popup is a window of its own and its
        // position is global too.
        const QRect over(window.mapToGlobal(QPoint(0, 0)), window.size());
        // Within the window (the test platform's frame margins aside: a popup has none on X11).
        EXPECT_LE(popover->height(), size.height());
        EXPECT_LE(popover->width(), size.width());
        EXPECT_GE(popover->y(), over.top());
        EXPECT_GE(popover->x(), over.left());
        auto* title = popover->findChild<QLabel*>(u"sheetTitle"_s);
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(over.contains(QRect(title->mapToGlobal(QPoint(0, 0)), title->size())));
        // The full size is only due where the window is tall enough for it. In a lower window the
        // popup may shrink, and the checks above bound it.
        if (size.height() >= ConfigPickerView::popoverSize.height()) {
            EXPECT_EQ(popover->size(), ConfigPickerView::popoverSize);
        }
        // Closing and then processing events lets the popup go before its anchor and window are
        // destroyed at the end of the pass.
        popover->close();
        QCoreApplication::processEvents();
    }
}

TEST_F(ConfigPickerTest, whenBothStatusRequestsFailOnlyTheSourcesAndTheSwitchShow)
{
    // Neither fake has an answer yet, so one request throws and the other gives an empty optional.
    // loadStatus has to absorb both and leave statusLoaded false.
    auto view = picker();
    await(view->loadStatus());
    EXPECT_FALSE(view->statusLoaded);
    EXPECT_EQ(view->sectionHeaders(), (QStringList{chooseSource, sharedChats}));

    // One answer is enough to count as loaded: the connections request still fails here. The empty
    // list also brings up the Integrations section, which stayed hidden while nothing was known.
    github.answer = QList<Installation>{};
    await(view->loadStatus());
    EXPECT_TRUE(view->statusLoaded);
    EXPECT_EQ(view->sectionHeaders(), (QStringList{chooseSource, u"Integrations"_s, sharedChats})) << "the connect hint";
}

TEST_F(ConfigPickerTest, theSectionsFollowTheSourceTheInstallationsAndTheConnections)
{
    github.answer = QList<Installation>{installation()};
    integrations.answer = QList<Connection>{connection(u"linear"_s)};
    auto view = picker();
    await(view->loadStatus());
    EXPECT_EQ(view->sectionHeaders(), (QStringList{chooseSource, u"Integrations"_s, u"Connected work tools"_s, sharedChats}));
    EXPECT_EQ(GithubReviewService::shared().installations.size(), 1) << "the list is published";

    // The mode is set on the tab behind the picker's back, so applyStatus is called with the same
    // answers to bring the sections up to date. It takes the results directly and needs no
    // request.
    tab.configMode = AIConfigMode::byok;
    view->applyStatus(github.answer, integrations.answer);
    EXPECT_EQ(view->sectionHeaders(), (QStringList{chooseSource, u"Connected work tools"_s, sharedChats}))
        << "GitHub needs Wyvra AI; work tools stay";

    // Two sections disappear for different reasons: Integrations because the GitHub callback is
    // missing although an installation exists, work tools because the connection list is empty.
    auto noGithubReview = picker(std::nullopt, false);
    tab.configMode = AIConfigMode::wyvraAI;
    noGithubReview->applyStatus(github.answer, QList<Connection>{});
    EXPECT_EQ(noGithubReview->sectionHeaders(), (QStringList{chooseSource, sharedChats}));
}

TEST_F(ConfigPickerTest, oneSourceIsTickedAtATime)
{
    github.answer = QList<Installation>{installation()};
    tab.configMode = AIConfigMode::wyvraAI;
    for (const bool githubOn : {false, true}) {
        SCOPED_TRACE(githubOn);
        // Set before the picker is built, so each pass checks the ticks a new picker starts with.
        // The mode stays wyvraAI in both passes, which shows that GitHub mode takes the tick away
        // from the source's own row.
        tab.githubMode = githubOn;
        auto view = picker();
        await(view->loadStatus());
        QStringList ticked;
        // Filtering by object name keeps other checkable buttons out of the list. What remains
        // must be exactly one name, so a second tick fails the comparison as surely as a missing
        // one.
        for (const QAbstractButton* row : view->findChildren<QAbstractButton*>())
            if (row->isCheckable() && row->isChecked() && (row->objectName().startsWith(u"source_"_s) || row->objectName() == u"githubRow"_s))
                ticked << row->objectName();
        EXPECT_EQ(ticked, QStringList{githubOn ? u"githubRow"_s : u"source_wyvraAI"_s});
    }
}

TEST_F(ConfigPickerTest, anEmptyInstallationListSwitchesGithubModeOff)
{
    tab.githubMode = true;
    auto view = picker();
    // An empty list is a definite answer that nothing is installed, unlike the empty optional next
    // to it, which stands for a request without a result. The mode has to go off both in the tab
    // and in the stored setting.
    view->applyStatus(QList<Installation>{}, std::nullopt);
    EXPECT_FALSE(tab.githubMode);
    EXPECT_FALSE(view->githubInstalled);
    EXPECT_FALSE(standardDefaults().boolValue(QString::fromLatin1(ConfigPickerView::githubModeKey)));
}

TEST_F(ConfigPickerTest, storedWorkToolsWithoutAConnectionAreDroppedOthersStay)
{
    storeProviders(u"linear,jira"_s);
    auto view = picker();
    // Only linear is connected, so "linear,jira" shrinks to "linear". The stored list and the
    // tab's copy must change together, or the next request and the next start would disagree about
    // the tools in use.
    view->applyStatus(std::nullopt, QList<Connection>{connection(u"linear"_s)});
    EXPECT_EQ(storedProviders(), u"linear"_s);
    EXPECT_EQ(tab.workProvidersRaw, u"linear"_s);
    EXPECT_EQ(view->connectedWorkProviders(), QStringList{u"linear"_s});

    // A provider the picker offers no row for stays while connected, and still warns.
    storeProviders(u"notion"_s);
    view->applyStatus(std::nullopt, QList<Connection>{connection(u"notion"_s)});
    EXPECT_EQ(storedProviders(), u"notion"_s);
    // The warning depends on the mode as well as on the stored tools, and it is computed when
    // asked for, so no new applyStatus is needed after this change.
    tab.configMode = AIConfigMode::inApp;
    EXPECT_EQ(view->workToolsWarning(),
              u"In-app Model answers without going through Wyvra's server, so it can't read your issues. Switch to Wyvra AI to use them here."_s);
}

TEST_F(ConfigPickerTest, aWorkToolSaysWhetherItsConnectionsNeedAttention)
{
    auto view = picker();
    // One expired connection outweighs a working one: with A fine and B needing a reconnect, the
    // tool as a whole asks for attention.
    view->workConnections = {connection(u"jira"_s, u"A"_s), connection(u"jira"_s, u"B"_s, true)};
    EXPECT_EQ(view->workProviderStatus(u"jira"_s), u"Access expired — click to reconnect"_s);
    // With both working, the text gives their number. A single connection, as in the next step, is
    // shown by its own label instead.
    view->workConnections = {connection(u"jira"_s, u"A"_s), connection(u"jira"_s, u"B"_s)};
    EXPECT_EQ(view->workProviderStatus(u"jira"_s), u"2 workspaces connected"_s);
    view->workConnections = {connection(u"jira"_s, u"acme.atlassian.net"_s)};
    EXPECT_EQ(view->workProviderStatus(u"jira"_s), u"acme.atlassian.net"_s);
}

TEST_F(ConfigPickerTest, choosingAWorkToolMovesToWyvraAIAndLeavesGithubModeAndThePickerOpen)
{
    tab.configMode = AIConfigMode::byok;
    tab.githubMode = true;
    auto view = picker();
    // A work tool needs Wyvra AI, so this one call changes three things: the stored list, the mode
    // (byok becomes wyvraAI, in the tab and in the defaults) and GitHub mode, which goes off.
    view->toggleWorkProvider(u"jira"_s);
    EXPECT_EQ(storedProviders(), u"jira"_s);
    EXPECT_EQ(tab.configMode, AIConfigMode::wyvraAI);
    EXPECT_EQ(standardDefaults().string(QString::fromLatin1(AIConfigModes::storageKey)), u"wyvraAI"_s);
    EXPECT_FALSE(tab.githubMode);
    // The second toggle takes the tool off again but doesn't bring byok back. The picker stays
    // open throughout, so several tools can be ticked in one visit.
    view->toggleWorkProvider(u"jira"_s);
    EXPECT_EQ(storedProviders(), QString());
    EXPECT_EQ(tab.configMode, AIConfigMode::wyvraAI);
    EXPECT_EQ(closes, 0);
}

TEST_F(ConfigPickerTest, githubModeOnClearsWorkToolsAndClosesOffStaysOpen)
{
    // A tool is stored first because GitHub mode and work tools exclude each other, and switching
    // the mode on has to clear it.
    storeProviders(u"linear"_s);
    auto view = picker();
    view->toggleGithubMode();
    EXPECT_TRUE(tab.githubMode);
    EXPECT_TRUE(standardDefaults().boolValue(QString::fromLatin1(ConfigPickerView::githubModeKey)));
    EXPECT_EQ(storedProviders(), QString());
    EXPECT_EQ(closes, 1);
    // Switching off leaves the count at 1, so only the switch to on asked for a close.
    view->toggleGithubMode();
    EXPECT_FALSE(tab.githubMode);
    EXPECT_EQ(closes, 1);
}

TEST_F(ConfigPickerTest, choosingAnySourceStoresItEndsGithubModeAndCloses)
{
    // imageGen comes twice on purpose. The second time it is already the chosen source, and
    // picking it must still end GitHub mode and close the picker. The count at the end is
    // therefore 3, not 2.
    for (const AIConfigMode mode : {AIConfigMode::imageGen, AIConfigMode::imageGen, AIConfigMode::wyvraAI}) {
        tab.githubMode = true;
        auto view = picker();
        view->selectSource(mode);
        EXPECT_EQ(tab.configMode, mode);
        EXPECT_EQ(standardDefaults().string(QString::fromLatin1(AIConfigModes::storageKey)), AIConfigModes::rawValue(mode));
        EXPECT_FALSE(tab.githubMode);
    }
    EXPECT_EQ(closes, 3);
}

TEST_F(ConfigPickerTest, aSharedChatShowsPeopleTheSwitchAndTheExplanationOnly)
{
    // Both fakes have something to show, so the missing Integrations and work tool sections come
    // from the chat being shared and not from empty answers.
    github.answer = QList<Installation>{installation()};
    integrations.answer = QList<Connection>{connection(u"linear"_s)};
    auto member = picker(ConfigPickerView::SharedChatInfo{3, false});
    await(member->loadStatus());
    EXPECT_EQ(member->sectionHeaders(), (QStringList{u"People"_s, u"AI replies"_s, u"About shared chats"_s}));
    EXPECT_TRUE(member->findChild<QWidget*>(u"membersRow"_s));
    EXPECT_FALSE(member->findChild<QWidget*>(u"inviteRow"_s));
    // The second field set to true adds the two invite rows. They are there from construction,
    // without a status load.
    auto owner = picker(ConfigPickerView::SharedChatInfo{3, true});
    EXPECT_TRUE(owner->findChild<QWidget*>(u"inviteRow"_s));
    EXPECT_TRUE(owner->findChild<QWidget*>(u"stopInviteRow"_s));

    owner->setMentionOnly(true);
    EXPECT_TRUE(standardDefaults().boolValue(QString::fromLatin1(ConfigPickerView::mentionOnlyKey)));
}

// --- History sheet

TEST(SessionHistorySheetTest, showsTheFirstContentThatApplies)
{
    QList<qint64> selected;
    int retries = 0;
    QList<qint64> deleted;
    // The callbacks are, in order, select, retry and delete. They write to locals declared before
    // the sheet, which therefore outlive it.
    SessionHistorySheet sheet({[&](qint64 id) { selected.append(id); }, [&] { ++retries; }, [&](qint64 id) { deleted.append(id); }});
    const QList<ChatSessionSummary> chats{{7, u"Shared and reviewed"_s, u"last"_s, 3, true, {}, true, {}, {}},
                                          {8, u"Plain"_s, std::nullopt, 1, std::nullopt, {}, std::nullopt, {}, {}}};
    using Content = SessionHistorySheet::Content;
    struct Case {
        QList<ChatSessionSummary> sessions;
        bool loading;
        std::optional<QString> error;
        Content expected;
    };
    // The cases fix the order of precedence: loading beats an error and existing chats, an error
    // beats existing chats, and the empty text comes last. The first case sets all three inputs at
    // once to prove it.
    for (const Case& c : QList<Case>{{chats, true, u"x"_s, Content::loading},
                                     {chats, false, u"Couldn't load."_s, Content::error},
                                     {chats, false, std::nullopt, Content::list},
                                     {{}, false, std::nullopt, Content::empty}}) {
        sheet.setState(c.sessions, c.loading, c.error);
        EXPECT_EQ(sheet.content(), c.expected);
    }

    sheet.setState({}, false, u"Couldn't load."_s);
    sheet.findChild<QAbstractButton*>(u"retryButton"_s)->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(sheet.findChild<QLabel*>(u"errorText"_s)->text(), u"Couldn't load."_s);

    // Row and button rectangles come from the list's layout, so the sheet is given a size, shown
    // and left to process events before anything is clicked.
    sheet.setState(chats, false, std::nullopt);
    sheet.resize(420, 600);
    sheet.show();
    QCoreApplication::processEvents();
    QListView* list = sheet.listView();
    ASSERT_EQ(list->model()->rowCount(), 2);
    // The click goes 40 pixels left of the row's centre, into the part that selects. Row 1 holds
    // the chat with id 8.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet.rowRect(1).center() - QPoint(40, 0));
    EXPECT_EQ(selected, QList<qint64>{8});
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet.deleteButtonRect(0).center());
    EXPECT_EQ(deleted, QList<qint64>{7});
    // The Delete key acts on the current row, so row 1 is made current first. Its id 8 then
    // follows the 7 that came from the button.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(deleted, (QList<qint64>{7, 8}));
    EXPECT_EQ(sheet.sessions().size(), 2) << "the row goes only when the screen passes the shorter list";
}

TEST(SessionHistorySheetTest, ThousandsOfChatsArePaintedAndTheirTextsEndInAnEllipsis)
{
    SessionHistorySheet sheet({[](qint64) {}, [] {}, [](qint64) {}});
    // Counted before the chats arrive, so the later difference shows how many widgets they cost. A
    // margin of 20 leaves room for fixed parts of the list but not for a widget per row.
    const int before = int(sheet.findChildren<QWidget*>().size());
    QList<ChatSessionSummary> chats;
    const QString longTitle = u"A title far too long for the row, about plans and more plans "_s.repeated(4);
    const QString longMessage = u"The first line of the answer\nThen a second line that goes on and on about the plan "_s
                              + u"with many more words "_s.repeated(30) + u"\nand a third line"_s;
    // Row 0 gets texts too long for the sheet, row 1 short ones and row 2 exactly two lines, so
    // that cutting and leaving alone are both covered.
    for (int i = 0; i < 10'000; ++i)
        chats.append({i, i == 0 ? longTitle : u"Chat %1"_s.arg(i), i == 0 ? longMessage : u"hi"_s, 2, {}, {}, {}, {}, {}});
    chats[2].lastMessage = u"One line\nTwo lines"_s;
    sheet.setState(chats, false, std::nullopt);
    // The width decides where a text is cut, so it is settled before the shown texts are read.
    sheet.resize(420, 600);
    sheet.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(sheet.listView()->model()->rowCount(), 10'000);
    EXPECT_LT(sheet.findChildren<QWidget*>().size(), before + 20) << "no widget per chat";
    const QString title = sheet.shownTitle(0);
    EXPECT_TRUE(title.endsWith(u'…')) << title.toStdString();
    // Without the ellipsis and any space before it, the shown title must be the beginning of the
    // real one, so the cut is at the end and not in the middle.
    EXPECT_TRUE(longTitle.startsWith(title.chopped(1).trimmed()));
    const QStringList preview = sheet.shownPreview(0);
    // The message has three lines but the preview stops at two. The first ends at the line break
    // and needs no ellipsis, the second is cut because it is too long.
    ASSERT_EQ(preview.size(), 2);
    EXPECT_EQ(preview[0], u"The first line of the answer"_s) << "a line of the text ends a line of the preview";
    EXPECT_TRUE(preview[1].startsWith(u"Then a second line"_s));
    EXPECT_TRUE(preview[1].endsWith(u'…')) << preview[1].toStdString();
    EXPECT_EQ(sheet.shownTitle(1), u"Chat 1"_s);
    EXPECT_EQ(sheet.shownPreview(1), QStringList{u"hi"_s});
    EXPECT_EQ(sheet.shownPreview(2), (QStringList{u"One line"_s, u"Two lines"_s}));
}

// --- Document picker

class DocumentPickerTest : public testing::AppGroupFixture {
protected:
    DocumentPickerTest() { DocumentDatabase::install(&db); }
    // Unset here, in the destructor's body, while db still exists: members are destroyed after it.
    ~DocumentPickerTest() override { DocumentDatabase::install(nullptr); }

    // Saves an entry that is age seconds old, so a larger age means an older entry: 300 gives
    // second 1'699'999'700. A failed ASSERT only returns from this helper, but the test is still
    // marked as failed.
    void add(const QString& title, const QString& type, int age)
    {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.type = type;
        entry.createdAt = entry.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 - age, Qt::UTC);
        ASSERT_TRUE(db.save(entry));
    }

    DocumentDatabase db;
};

TEST_F(DocumentPickerTest, listsEverythingButSketchesNewestFirstAndReportsBeforeClosing)
{
    // Saved neither in order of age nor reversed, so the expected order can't come from insertion.
    // The sketch is the newest of the three and would lead the list if it weren't left out.
    add(u"Old essay"_s, u"essay"_s, 300);
    add(u"Drawing"_s, u"sketch"_s, 0);
    add({}, u"notebook"_s, 10);
    std::vector<QString> chosen;
    DocumentPickerSheet sheet([&](const DocumentEntry& entry) { chosen.push_back(entry.title); });
    sheet.loadDocs();
    ASSERT_EQ(sheet.docs().size(), 2);
    EXPECT_EQ(sheet.docs()[0].type, u"notebook"_s);
    EXPECT_EQ(sheet.docs()[1].title, u"Old essay"_s);
    EXPECT_FALSE(sheet.showsNothingToAddTo());
    EXPECT_EQ(DocumentPickerSheet::badgeText(u"notebook"_s), u"Notebook"_s);
    EXPECT_EQ(DocumentPickerSheet::badgeText(u"essay"_s), u"Doc"_s);
    const auto rows = sheet.findChildren<QAbstractButton*>(u"documentRow"_s);
    ASSERT_EQ(rows.size(), 2);
    // The notebook was saved without a title, and its row must still have a name a screen reader
    // can say.
    EXPECT_EQ(rows[0]->accessibleName(), u"Untitled"_s);
    // The rows follow docs(), so row 1 is the essay. Its title reaching the callback shows that
    // the clicked entry is reported, not the first.
    rows[1]->click();
    EXPECT_EQ(chosen, std::vector<QString>{u"Old essay"_s});
}

TEST_F(DocumentPickerTest, onlySketchesMeanNothingToAddTo)
{
    add(u"Drawing"_s, u"sketch"_s, 0);
    // The callback fails the test if it is ever called, since there is nothing here that could be
    // chosen.
    DocumentPickerSheet sheet([](const DocumentEntry&) { ADD_FAILURE(); });
    sheet.loadDocs();
    EXPECT_TRUE(sheet.showsNothingToAddTo());
}

// --- Camera

TEST(CameraCaptureTest, reportsOnceWithThePhotoOrNothing)
{
    // An entry with an image is a photo, and one without is a cancelled capture. The vector also
    // tells no report from an empty one.
    std::vector<std::optional<QImage>> reports;
    {
        // The view lives in an inner block, so the count below also covers anything its destructor
        // might report. The same holds for the two blocks that follow.
        CameraCaptureView camera([&](std::optional<QImage> image) { reports.push_back(std::move(image)); });
        camera.cancel();
        camera.cancel();
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0]);

    reports.clear();
    {
        CameraCaptureView camera([&](std::optional<QImage> image) { reports.push_back(std::move(image)); });
        QImage photo(40, 30, QImage::Format_RGB32);
        photo.fill(Qt::red);
        camera.acceptCaptured(photo);
        EXPECT_TRUE(camera.isReviewing());
        EXPECT_TRUE(reports.empty()) << "the user reviews the photo first";
        // Walks through the whole review: the first photo is discarded without a report, the
        // second is used, and the cancel after it must not add another. That leaves one report, 40
        // by 30 pixels.
        camera.retake();
        camera.acceptCaptured(photo);
        camera.usePhoto();
        camera.cancel();
    }
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0]);
    EXPECT_EQ(reports[0]->size(), QSize(40, 30));

    reports.clear();
    {
        CameraCaptureView camera([&](std::optional<QImage> image) { reports.push_back(std::move(image)); });
        // A null image ends the capture at once, with no review, and arrives as an empty optional
        // so that callers needn't check for null images.
        camera.acceptCaptured(QImage());
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0]) << "a capture without an image counts as none";
}

// The shutter shows only over a preview: where the camera is missing or failed, only Cancel is offered.
TEST(CameraCaptureTest, WithoutAPreviewNothingOffersToTakeAPhoto)
{
    CameraCaptureView camera([](std::optional<QImage>) {});
    camera.show();
    auto* shutter = camera.findChild<QAbstractButton*>(u"takePhotoButton"_s);
    auto* message = camera.findChild<QLabel*>(u"cameraMessage"_s);
    ASSERT_TRUE(shutter && message);
    // Holds with and without a camera on the test machine: exactly one of shutter and message is
    // visible. The text is printed to show which state was met.
    EXPECT_EQ(shutter->isVisible(), !message->isVisible()) << message->text().toStdString();
    // Forces the failed state, whatever the machine offers, so the checks after it don't depend on
    // hardware.
    camera.showCameraError(u"The camera can't be used right now."_s);
    EXPECT_TRUE(message->isVisible());
    EXPECT_FALSE(shutter->isVisible());
    EXPECT_TRUE(camera.findChild<QAbstractButton*>(u"cancelButton"_s)->isVisible());
}

// --- The pane's rules

class TranscriptPaneRulesTest : public testing::AppGroupFixture {
protected:
    AIAssistantTab tab;
};

TEST_F(TranscriptPaneRulesTest, theMentionChipShowsOnlyForABeginningOfAiAfterTheLastAt)
{
    // The chip belongs to shared chats, so a context is needed before the text matters at all. Its
    // values play no part here.
    tab.sharedContext = AIAssistantTab::SharedChatContext{1, u"t"_s, u"member"_s, 2};
    // The text after the last @ must be an unfinished "ai" in either case: nothing, "a" or "A". A
    // finished "@ai" needs no chip, a space or another letter ends the match, and "x @AI y @"
    // already holds a complete mention.
    const QList<std::pair<QString, bool>> cases{
        {u"hello @"_s, true}, {u"hello @A"_s, true}, {u"hello @a"_s, true}, {u"@ai"_s, false}, {u"x @AI y @"_s, false},
        {u"hello @b"_s, false}, {u"@a b"_s, false},   {u"no at"_s, false},   {u"mail@x @ai"_s, false},
    };
    for (const auto& [text, shows] : cases) {
        tab.inputText = text;
        EXPECT_EQ(TranscriptPaneRules::showsMentionChip(tab, true), shows) << text.toStdString();
    }
    tab.inputText = u"hello @"_s;
    EXPECT_FALSE(TranscriptPaneRules::showsMentionChip(tab, false)) << "mention-only off";
    tab.sharedContext.reset();
    EXPECT_FALSE(TranscriptPaneRules::showsMentionChip(tab, true)) << "outside a shared chat";

    // Everything from the last @ on is replaced by "@ai " with a space to type on. In "a@b @" the
    // first @ therefore stays, and a text without any @ comes back unchanged.
    EXPECT_EQ(TranscriptPaneRules::insertMention(u"Hi @a"_s), u"Hi @ai "_s);
    EXPECT_EQ(TranscriptPaneRules::insertMention(u"a@b @"_s), u"a@b @ai "_s);
    EXPECT_EQ(TranscriptPaneRules::insertMention(u"none"_s), u"none"_s);
}

TEST_F(TranscriptPaneRulesTest, theEmptyStateAndQuickPromptsWaitForAChatBeingOpened)
{
    EXPECT_TRUE(TranscriptPaneRules::showsEmptyState(tab));
    EXPECT_TRUE(TranscriptPaneRules::showsQuickPrompts(tab));
    // While a stored chat is being opened the tab has no messages yet. Without this check the
    // empty state and prompts would flash up before they arrive.
    tab.openingSessionId = 4;
    EXPECT_FALSE(TranscriptPaneRules::showsEmptyState(tab));
    EXPECT_FALSE(TranscriptPaneRules::showsQuickPrompts(tab));
    tab.openingSessionId.reset();
    tab.isStreaming = true;
    EXPECT_FALSE(TranscriptPaneRules::showsQuickPrompts(tab));
    tab.isStreaming = false;
    // A current session ends the empty state even without messages, while the prompts depend on
    // nothing running. The two rules part here.
    tab.currentSessionId = 3;
    EXPECT_FALSE(TranscriptPaneRules::showsEmptyState(tab));
    EXPECT_TRUE(TranscriptPaneRules::showsQuickPrompts(tab)) << "a session without messages still offers prompts";
}

TEST_F(TranscriptPaneRulesTest, voiceModeListensAgainOnlyWhenNothingElseGoesOn)
{
    tab.isVoiceMode = true;
    EXPECT_TRUE(TranscriptPaneRules::resumesListeningAfterSpeech(tab));
    EXPECT_TRUE(TranscriptPaneRules::resumesListeningIfIdle(tab, false));
    // The second argument blocks listening on its own, with the tab otherwise idle.
    EXPECT_FALSE(TranscriptPaneRules::resumesListeningIfIdle(tab, true));
    tab.isStreaming = true;
    EXPECT_FALSE(TranscriptPaneRules::resumesListeningAfterSpeech(tab));
    tab.isStreaming = false;
    // The two rules differ on this flag. The one asked after speech ignores it, since that speech
    // is what just ended, while the idle rule treats it as something still going on.
    tab.isSpeakingAloud = true;
    EXPECT_TRUE(TranscriptPaneRules::resumesListeningAfterSpeech(tab));
    EXPECT_FALSE(TranscriptPaneRules::resumesListeningIfIdle(tab, false));
    TranscriptPaneRules::speechCancelled(tab);
    EXPECT_FALSE(tab.isSpeakingAloud);
    tab.isVoiceMode = false;
    EXPECT_FALSE(TranscriptPaneRules::resumesListeningAfterSpeech(tab));

    const QUuid asked = QUuid::createUuid();
    tab.manualSpeakingMessageID = asked;
    // A message other than the one being read leaves the mark alone, so a late signal from an
    // earlier reading can't clear a newer one. Only the matching id does.
    TranscriptPaneRules::clearManualSpeaking(tab, QUuid::createUuid());
    EXPECT_EQ(tab.manualSpeakingMessageID, asked);
    TranscriptPaneRules::clearManualSpeaking(tab, asked);
    EXPECT_FALSE(tab.manualSpeakingMessageID);
}

TEST(ModelDownloadCardTest, progressIsShownInWholePercentRoundedHalfAway)
{
    // 0.125 gives exactly 12.5 percent, which shows the rounding: half away from zero makes 13,
    // half to even would make 12. Values above 1 are held at 100, and NaN, which fails every
    // comparison, has to end up as 0.
    for (const auto& [fraction, text] : QList<std::pair<double, QString>>{{0.42, u"Downloading… 42%"_s},
                                                                          {0.125, u"Downloading… 13%"_s},
                                                                          {0.0, u"Downloading… 0%"_s},
                                                                          {1.0, u"Downloading… 100%"_s},
                                                                          {1.7, u"Downloading… 100%"_s},
                                                                          {std::nan(""), u"Downloading… 0%"_s}})
        EXPECT_EQ(ModelDownloadCard::progressText(fraction), text);
}

// An image model whose download the test moves along.
class ScriptedImages final : public ImageGenerationService {
public:
    bool isDownloading() const override { return downloading; }
    double downloadProgress() const override { return progress; }
    // Missing throughout, as the card is about a model that has yet to be downloaded.
    bool isModelMissing() const override { return true; }
    bool downloading = false;
    double progress = 0;
};

TEST_F(TranscriptPaneRulesTest, theCardFollowsTheImageModelsDownload)
{
    ScriptedImages images;
    // The service installed before is kept and put back at the end, after the inner block has
    // destroyed the card that listens to the scripted one.
    ImageGenerationService* previous = ImageGenerationService::install(&images);
    tab.configMode = AIConfigMode::imageGen;
    {
        ModelDownloadCard card(tab, {});
        card.show();
        auto* text = card.findChild<QLabel*>(u"modelProgressText"_s);
        ASSERT_TRUE(text);
        EXPECT_FALSE(text->isVisibleTo(&card));

        images.downloading = true;
        images.progress = 0.42;
        // Setting the fields tells nobody. The card reads them again when changed() is emitted, so
        // the values have to be in place first.
        Q_EMIT images.changed();
        EXPECT_TRUE(text->isVisibleTo(&card));
        EXPECT_EQ(text->text(), u"Downloading… 42%"_s);
        images.progress = 0.9;
        Q_EMIT images.changed();
        EXPECT_EQ(text->text(), u"Downloading… 90%"_s);
    }
    ImageGenerationService::install(previous);
}

} // namespace
} // namespace wyvra
