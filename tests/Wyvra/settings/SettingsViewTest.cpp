/*
 * Checks the settings screen as a whole: its stored switches, the clearing of the chat history,
 * the pages its rows open, and the alignment of the rows. Tests build a SettingsView over a test
 * backend and a settings store, press its buttons, and then compare the store, the recorded
 * requests, the alerts or the widget geometry. Clearing runs in two parts, local file first and
 * server second, so those tests wait for isClearingHistory() to drop or for the notice. Navigation
 * tests place the view at the root of a SettingsStack and follow its depth and title.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ClipboardHistorySwitches.h"
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/github/GithubNavigation.h"
#include "Wyvra/integrations/IntegrationsHubPage.h"
#include "Wyvra/settings/AIModelsPage.h"
#include "Wyvra/settings/AIUtilisationView.h"
#include "Wyvra/settings/SettingsAppFooter.h"
#include "Wyvra/settings/SettingsList.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/settings/SettingsView.h"
#include "Wyvra/ui/TextStyle.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;

// The switches of the settings as the app group holds them; the defaults are a fresh install's.
struct Switches {
    // These initial values are the expected defaults, so Switches{} in a test means a store nobody
    // has changed.
    bool clipboardAccessAllowed = true;
    bool clipboardAutoCapture = false;
    bool shareAIContent = true;
    bool systemWideWritingCheck = false;
    bool macProfileFill = true;
    bool macImageAsk = true;
    bool systemWideWritingAXTrusted = false;
    friend bool operator==(const Switches&, const Switches&) = default;
    // GoogleTest finds this by name and prints the values in words when a comparison fails;
    // without it the message would show raw bytes.
    friend void PrintTo(const Switches& s, std::ostream* out)
    {
        *out << "{access " << s.clipboardAccessAllowed << ", capture " << s.clipboardAutoCapture << ", share "
             << s.shareAIContent << ", system-wide " << s.systemWideWritingCheck << ", profile fill " << s.macProfileFill
             << ", image ask " << s.macImageAsk << ", trusted " << s.systemWideWritingAXTrusted << "}";
    }
};

// Reads the store and not the view, so comparing it after a view is made shows whether making the
// view wrote anything.
Switches storedSwitches()
{
    // Access is an optional, empty until the user has chosen; an empty one counts as allowed.
    return {.clipboardAccessAllowed = data::clipboardAccessAllowed().value_or(true),
            .clipboardAutoCapture = data::clipboardAutoCapture(),
            .shareAIContent = data::shareAIContent(),
            .systemWideWritingCheck = data::systemWideWritingCheck(),
            .macProfileFill = data::macProfileFill(),
            .macImageAsk = data::macImageAsk(),
            .systemWideWritingAXTrusted = data::systemWideWritingAXTrusted()};
}

// Counts the notices that a history was cleared. The observer is registered before any view
// exists, so the count starts with the first clearing.
class Settings : public testing::BackendTestFixture {
protected:
    Settings()
    {
        platform::NotificationCenter::shared().observe(u"wyvraChatHistoryCleared"_s, &observer,
                                                       [this](const auto&) { ++clearedNotices; });
    }

    // The name contains the current user scope and is built anew on each call, so tests sign in
    // before they create or look for the file.
    QString historyFile() const { return u"wyvra_history_"_s + WyvraDataService::userScope() + u".json"_s; }

    // Presses the alert's button with exactly this text and returns at once, so the button list
    // isn't read again after the click. A missing alert or button is a failure, but it ends only
    // this helper and not the calling test.
    static void press(QMessageBox* alert, const QString& title)
    {
        ASSERT_NE(alert, nullptr);
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == title) {
                button->click();
                return;
            }
        }
        FAIL() << "no button " << title.toStdString();
    }

    QObject observer;
    int clearedNotices = 0;
};

TEST_F(Settings, AFreshInstallationStartsFromTheDefaults)
{
    SettingsView view;
    EXPECT_EQ(storedSwitches(), Switches{});
    EXPECT_FALSE(view.showClearHistory());
    EXPECT_FALSE(view.isClearingHistory());
    EXPECT_FALSE(view.showClearHistoryError());
}

// All seven values are the opposite of their defaults, so a screen that wrote back even one
// default while being made would fail the comparison.
TEST_F(Settings, MakingTheScreenKeepsTheStoredValues)
{
    WyvraDataService::setClipboardAccessAllowed(false);
    WyvraDataService::setClipboardAutoCapture(true);
    WyvraDataService::setShareAIContent(false);
    WyvraDataService::setSystemWideWritingCheck(true);
    WyvraDataService::setMacProfileFill(false);
    WyvraDataService::setMacImageAsk(false);
    WyvraDataService::setSystemWideWritingAXTrusted(true);
    SettingsView view;
    EXPECT_EQ(storedSwitches(), (Switches{.clipboardAccessAllowed = false, .clipboardAutoCapture = true, .shareAIContent = false,
                                  .systemWideWritingCheck = true, .macProfileFill = false, .macImageAsk = false,
                                  .systemWideWritingAXTrusted = true}));
}

// With no store to read, each getter has to supply its own default, and making the view must still
// work.
TEST_F(Settings, WithoutTheSuiteEveryValueFallsBackToItsDefault)
{
    withoutSuite();
    SettingsView view;
    EXPECT_EQ(storedSwitches(), Switches{});
}

// The button only opens the question. Until it is confirmed, the file stays and no request is
// made, and Cancel returns the view to its idle state.
TEST_F(Settings, ClearingAsksFirstAndCancelRemovesNothing)
{
    signIn(u"token"_s);
    createFile(historyFile());
    SettingsView view;
    view.findChild<QAbstractButton*>(u"clearChatHistoryButton"_s)->click();
    EXPECT_TRUE(view.showClearHistory());
    ASSERT_NE(view.alert(), nullptr);
    EXPECT_EQ(view.alert()->text(), SettingsView::clearHistoryMessage());
    press(view.alert(), u"Cancel"_s);
    EXPECT_FALSE(view.showClearHistory());
    EXPECT_FALSE(view.isClearingHistory());
    EXPECT_TRUE(fileExists(historyFile()));
    EXPECT_EQ(backend.requestCount(), 0);
}

// One way a confirmed clearing can go: the starting state, the server's answer, and whether a
// request and an error alert must follow.
struct ClearingCase {
    const char* name;
    bool signedIn;
    int status;            // the server's answer to the DELETE
    // Whether a local history file exists beforehand; without one the clearing must still ask the
    // server.
    bool historyFile;
    bool expectRequest;
    bool expectErrorAlert;
};

class ClearingOutcomes : public Settings, public ::testing::WithParamInterface<ClearingCase> {};

// The file is removed and the notice is sent in all four cases, even when the server fails. Only
// the server's answer decides on the error alert: 500 shows it and 200 doesn't. Signed out, no
// request is made and no alert follows.
TEST_P(ClearingOutcomes, TheLocalHistoryGoesAtOnceAndTheServerPartDecidesTheAlert)
{
    const ClearingCase& c = GetParam();
    if (c.signedIn)
        signIn(u"token"_s);
    if (c.historyFile)
        createFile(historyFile());
    backend.on("DELETE", "/api/v1/ai/sessions").reply(c.status, "{}");
    SettingsView view;
    auto* button = view.findChild<QAbstractButton*>(u"clearChatHistoryButton"_s);
    button->click();
    press(view.alert(), u"Clear history"_s);

    // The keyboard's history is gone before the server is asked; the button waits for the server.
    EXPECT_FALSE(fileExists(historyFile()));
    // Checked straight after the press, before the event loop can bring the answer, so the view
    // must still be busy here.
    if (c.expectRequest) {
        EXPECT_TRUE(view.isClearingHistory());
        EXPECT_FALSE(button->isEnabled());
    }
    ASSERT_TRUE(testing::waitUntil([&] { return !view.isClearingHistory(); }));

    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(clearedNotices, 1);
    EXPECT_EQ(backend.requests("DELETE", "/api/v1/ai/sessions").size(), c.expectRequest ? 1 : 0);
    if (c.expectRequest) {
        EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token");
    }
    EXPECT_EQ(view.showClearHistoryError(), c.expectErrorAlert);
    if (c.expectErrorAlert) {
        ASSERT_NE(view.alert(), nullptr);
        EXPECT_EQ(view.alert()->text(), SettingsView::clearHistoryErrorMessage());
        // Closing the alert must also clear the error flag; otherwise the view would go on
        // reporting an old failure.
        press(view.alert(), u"OK"_s);
        EXPECT_FALSE(view.showClearHistoryError());
    }
}

// The function at the end names each run after its case, so a failure shows "signedOut" and not an
// index. GoogleTest requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, ClearingOutcomes,
    ::testing::Values(ClearingCase{"signedInServerCleared", true, 200, true, true, false},
                      ClearingCase{"neverUsedTheKeyboardAI", true, 200, false, true, false},
                      ClearingCase{"signedInServerFailed", true, 500, true, true, true},
                      ClearingCase{"signedOut", false, 200, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A clearing in progress blocks another one, whether it is started directly or through the
// question: one request and one notice come out of three calls.
TEST_F(Settings, ASecondClearingWhileOneRunsDoesNothing)
{
    signIn(u"token"_s);
    // The delay keeps the first clearing open while the next two calls are made.
    backend.on("DELETE", "/api/v1/ai/sessions").delay(300).reply(200, "{}");
    SettingsView view;
    view.clearChatHistory();
    view.clearChatHistory();
    view.confirmClearChatHistory(); // the disabled button cannot ask either
    EXPECT_EQ(view.alert(), nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return !view.isClearingHistory(); }));
    // Delivers anything still queued, so a second notice would be counted before the checks.
    testing::deliverPosted();
    EXPECT_EQ(backend.requests("DELETE", "/api/v1/ai/sessions").size(), 1);
    EXPECT_EQ(clearedNotices, 1);
}

// The clearing must outlive the view: the view is destroyed while the answer is still 200 ms away,
// and the notice has to come all the same.
TEST_F(Settings, LeavingTheScreenDuringAClearingStillAnnouncesIt)
{
    signIn(u"token"_s);
    backend.on("DELETE", "/api/v1/ai/sessions").delay(200).reply(200, "{}");
    auto view = std::make_unique<SettingsView>();
    view->clearChatHistory();
    view.reset();
    ASSERT_TRUE(testing::waitUntil([&] { return clearedNotices == 1; }));
}

// Each row must push exactly one page with its own title, and Back must bring the list itself to
// the top again. Since every round ends at depth 1, the next row starts from the same place.
TEST_F(Settings, LinksOpenTheirPagesOnTheStackAndBackReturnsToTheList)
{
    auto* view = new SettingsView;
    SettingsStack stack(view, u"Settings"_s);
    const QList<std::pair<QString, QString>> links{{u"themeRow"_s, u"Theme"_s},
                                                   {u"aiModelsRow"_s, u"AI Models"_s},
                                                   {u"integrationsRow"_s, u"Integrations"_s},
                                                   {u"aiUsageRow"_s, u"AI Utilisation"_s},
                                                   {u"feedbackRow"_s, u"Feedback"_s}};
    for (const auto& [row, title] : links) {
        view->findChild<QAbstractButton*>(row)->click();
        EXPECT_EQ(stack.depth(), 2) << row.toStdString();
        EXPECT_EQ(stack.title(), title);
        if (row == u"aiModelsRow"_s) {
            EXPECT_TRUE(qobject_cast<AIModelsPage*>(stack.top()));
        }
        if (row == u"aiUsageRow"_s) {
            EXPECT_TRUE(qobject_cast<AIUtilisationView*>(stack.top()));
        }
        // The stack is never shown, so visibility is asked relative to it; isVisible() would be
        // false here.
        EXPECT_TRUE(stack.findChild<QAbstractButton*>(u"backButton"_s)->isVisibleTo(&stack));
        stack.findChild<QAbstractButton*>(u"backButton"_s)->click();
        EXPECT_EQ(stack.depth(), 1);
        EXPECT_EQ(stack.top(), view);
        EXPECT_EQ(stack.title(), u"Settings"_s);
    }
}

// GitHub has its own page history inside a single entry of the settings stack. The outer bar must
// show the inner title, and its Back must go through the inner pages before it removes GitHub
// itself.
TEST_F(Settings, GitHubUnderSettingsShowsOneBarWhoseBackGoesThroughItsPages)
{
    // As the shell links the hub's pages: onto the settings' own stack.
    IntegrationsHubPage::push = [](QWidget* from, QWidget* page, const QString& title) {
        SettingsStack::pushFrom(from, page, title);
    };
    auto* view = new SettingsView;
    SettingsStack stack(view, u"Settings"_s);
    stack.resize(700, 600);
    stack.show();
    view->findChild<QAbstractButton*>(u"integrationsRow"_s)->click();
    ASSERT_EQ(stack.depth(), 2);
    QAbstractButton* card = nullptr;
    // The hub's cards may appear late, and more than one can carry this name, so the wait goes on
    // until one is visible within the stack and takes that one.
    ASSERT_TRUE(testing::waitUntil([&] {
        for (auto* c : stack.top()->findChildren<QAbstractButton*>(u"card_github"_s))
            if (c->isVisibleTo(&stack))
                card = c;
        return card != nullptr;
    }));
    card->click();
    // The link function is static and would stay set for later tests, so it is emptied as soon as
    // the card has used it.
    IntegrationsHubPage::push = {};
    ASSERT_EQ(stack.depth(), 3);
    auto* github = qobject_cast<GithubNavigation*>(stack.top());
    ASSERT_NE(github, nullptr);
    QCoreApplication::processEvents();
    // Counts visible bars under both names, so a GitHub bar shown below the stack's own would give
    // two.
    const auto shownBars = [&stack] {
        int bars = 0;
        for (const char* name : {"navigationBar", "githubBar"})
            for (QWidget* bar : stack.findChildren<QWidget*>(QString::fromLatin1(name)))
                bars += bar->isVisibleTo(&stack) ? 1 : 0;
        return bars;
    };
    EXPECT_EQ(shownBars(), 1);
    EXPECT_EQ(stack.title(), github->title());
    EXPECT_FALSE(stack.title().isEmpty());

    // A page GitHub leads to takes the bar's title, and Back comes back to GitHub's first page.
    class Page final : public GithubPage {
    public:
        QString pageTitle() const override { return u"Repositories"_s; }
    };
    github->push(new Page);
    EXPECT_EQ(stack.title(), u"Repositories"_s);
    EXPECT_EQ(shownBars(), 1);
    auto* back = stack.findChild<QAbstractButton*>(u"backButton"_s);
    // The first Back takes only GitHub's inner page away: the stack stays at depth 3 while GitHub
    // returns to depth 1. The second Back, with no inner page left, lowers the stack to 2.
    back->click();
    EXPECT_EQ(stack.depth(), 3);
    EXPECT_EQ(github->depth(), 1);
    EXPECT_EQ(stack.title(), github->title());
    back->click();
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(stack.title(), u"Integrations"_s);
}

// Collects the named rows and all switch rows, then holds each to the same icon size and title
// font. The text itself is placed by the layout, so the view is shown and its events are processed
// before anything is measured.
TEST_F(Settings, EveryRowLeadsWithItsIconAndTitlesShareOneSizeCentredOnTheIcon)
{
    SettingsView view;
    view.resize(860, 2400);
    view.show();
    QCoreApplication::processEvents();
    QList<QWidget*> rows;
    for (const char* name : {"themeRow", "aiModelsRow", "integrationsRow", "aiUsageRow", "feedbackRow", "clearChatHistoryButton"})
        rows << view.findChild<QWidget*>(QString::fromLatin1(name));
    // The privacy switches too.
    ASSERT_TRUE(view.findChild<QWidget*>(u"privacySection"_s));
    for (auto* row : view.findChildren<settings::SwitchRow*>())
        rows << row;
    // Six rows are named above, so at least seven switches must have been found; a lookup that
    // finds none can't pass unnoticed.
    ASSERT_GE(rows.size(), 13);
    const QFont body = ui::font(ui::TextStyle::body);
    for (QWidget* row : rows) {
        ASSERT_TRUE(row);
        // Names the row in a failure message, by its accessible name if it has no object name.
        SCOPED_TRACE(row->objectName().isEmpty() ? row->accessibleName().toStdString() : row->objectName().toStdString());
        QWidget* icon = row->findChild<QWidget*>(u"rowIcon"_s);
        auto* title = row->findChild<QLabel*>(u"rowTitle"_s);
        ASSERT_TRUE(icon);
        ASSERT_TRUE(title);
        EXPECT_EQ(icon->size(), QSize(30, 30));
        // A QFont holds its size either in pixels or in points and returns -1 for the other, so
        // both are compared to cover either kind.
        EXPECT_EQ(title->font().pixelSize(), body.pixelSize());
        EXPECT_EQ(title->font().pointSizeF(), body.pointSizeF());
    }
    // A row with a title alone has it centred on its icon.
    auto* clear = view.findChild<QWidget*>(u"clearChatHistoryButton"_s);
    // Icon and title may have different parents, so both are mapped to the view before their
    // positions are compared.
    const QRect icon(clear->findChild<QWidget*>(u"rowIcon"_s)->mapTo(&view, QPoint(0, 0)), QSize(30, 30));
    QLabel* title = clear->findChild<QLabel*>(u"rowTitle"_s);
    const QRect text(title->mapTo(&view, QPoint(0, 0)), title->size());
    // One pixel of play allows for rounding when an odd height is centred against an even one.
    EXPECT_NEAR(text.center().y(), icon.center().y(), 1);
}

// The same row is built twice. Without a subtitle the title is centred on the icon; with one it
// moves up to make room, so its centre has the smaller y, as y grows downwards.
TEST_F(Settings, ALinkRowWithoutSubtitleCentresItsTitleOnTheIcon)
{
    // As the voice page's "Assistant voice & speed" and the profile's links are built.
    for (const QString& subtitle : {QString(), u"Keyboard theme, synced across your devices"_s}) {
        SCOPED_TRACE(subtitle.toStdString());
        QWidget page;
        auto* row = new settings::SettingsLinkRow(u"speaker.wave.2.fill"_s, u"Assistant voice & speed"_s, subtitle, &page);
        // No layout holds the row, so it is given its own preferred height; another height could
        // shift the title against the icon.
        row->setGeometry(0, 0, 500, row->sizeHint().height());
        page.resize(500, 200);
        page.show();
        QCoreApplication::processEvents();
        const QRect icon(row->findChild<QWidget*>(u"rowIcon"_s)->mapTo(row, QPoint(0, 0)), QSize(30, 30));
        auto* title = row->findChild<QLabel*>(u"rowTitle"_s);
        const QRect text(title->mapTo(row, QPoint(0, 0)), title->size());
        if (subtitle.isEmpty())
            EXPECT_NEAR(text.center().y(), icon.center().y(), 1);
        else
            EXPECT_LT(text.center().y(), icon.center().y());
    }
}

// An empty version falls back to 1.0, and anything else is shown untouched. The third case keeps
// its outer spaces, which is why two spaces follow "Version" in the expected line.
TEST(SettingsFooter, TheVersionLineShowsTheProgramsVersionAsItStands)
{
    const QString previous = QCoreApplication::applicationVersion();
    const QList<std::pair<QString, QString>> cases{{QString(), u"Version 1.0"_s},
                                                   {u"2.4.1"_s, u"Version 2.4.1"_s},
                                                   {u" 3.0 beta (12) "_s, u"Version  3.0 beta (12) "_s}};
    for (const auto& [version, line] : cases) {
        QCoreApplication::setApplicationVersion(version);
        EXPECT_EQ(SettingsAppFooter::versionText(), line);
    }
    // The version belongs to the whole process, so it is put back for later tests. The checks
    // above don't end the test when they fail, so this line is still reached.
    QCoreApplication::setApplicationVersion(previous);
}

} // namespace
} // namespace wyvra
