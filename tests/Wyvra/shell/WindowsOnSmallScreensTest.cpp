// Sheets and windows sized to the screen they open on: the whole frame and the header's trailing
// button stay on a small screen, where the content scrolls rather than pushing the edges off.
#include "Wyvra/auth/Country.h"
#include "Wyvra/auth/CountryPickerSheet.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/github/GithubInstallationsPage.h"
#include "Wyvra/github/GithubReviewService.h"
#include "Wyvra/github/GithubReviewWindow.h"
#include "Wyvra/integrations/SearchView.h"
#include "Wyvra/shell/KeyboardSetupHelpView.h"
#include "Wyvra/ui/SheetFrame.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ScreenCatalogue.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

// What a case hands back to the test. The window pointer does not own: a sheet belongs to its
// host, while a top-level window is kept alive by the owned member.
struct Opened {
    QWidget* window = nullptr; // the sheet or the top-level window
    // Takes the free area as an argument, so small screens can be tried on whatever display runs
    // the test.
    std::function<void(const QRect& available)> fit;
    std::unique_ptr<QWidget> owned; // a top-level window the case made itself
};

// One way to open a window. The button and the other controls are given by object name, since they
// exist only after open() has run.
struct Kind {
    const char* name;
    QString trailingButton;
    std::function<Opened(QWidget& host)> open;
    QStringList inReach = {}; // other controls in sight or a scroll away
};

Opened inSheet(QWidget& host, QWidget* content, bool large)
{
    // The lambda below keeps this raw pointer, so fit may be called only while the host and its
    // sheet are alive.
    Sheet* sheet = Sheet::present(&host, content, large, u"Sheet"_s);
    return {sheet, [sheet](const QRect& available) { sheet->fitToScreen(available); }, nullptr};
}

// Signed in to a backend whose GitHub accounts have long names, each row with its Disconnect.
class GithubAccounts final {
public:
    // The earlier token is saved in the initialiser list, before the body replaces it, so that the
    // destructor can put it back.
    GithubAccounts()
        : m_previous(WyvraDataService::authToken())
    {
        // The first row's id "a" is what "githubDisconnect_a" in the table below refers to, so the
        // long login name sits beside the button that has to stay in reach.
        m_backend.on("GET", "/api/v1/github/installations")
            .reply(200, R"([{"id":"a","installationId":"11","accountLogin":"an-organisation-with-a-rather-long-login-name","accountType":"Organization","repositorySelection":"all","createdAt":"t"},
                             {"id":"b","installationId":"12","accountLogin":"priya","accountType":"User","repositorySelection":"selected","createdAt":"t"}])");
        m_url.emplace("WYVRA_BACKEND_URL", m_backend.baseUrl().toEncoded());
        WyvraDataService::setAuthToken(u"sizing"_s);
        // The list is shared by the whole process. Emptying it means that accounts found later
        // came from this backend and not from an earlier test.
        GithubReviewService::shared().installations.clear();
    }
    ~GithubAccounts()
    {
        // This runs before the members go. They are then destroyed in reverse, so the setting with
        // the backend's address goes before the backend itself.
        WyvraDataService::setAuthToken(m_previous);
        GithubReviewService::shared().installations.clear();
    }

private:
    testing::FakeBackend m_backend;
    std::optional<QString> m_previous;
    std::optional<testing::ScopedSetting> m_url;
};

// The table is filled before main() runs, when no QApplication exists yet. Widgets may therefore
// be created only inside the lambdas, which the test calls later.
const Kind kinds[] = {
    {"large sheet (Search)", u"searchDone"_s,
     [](QWidget& host) { return inSheet(host, new SearchView([] {}, [](qint64) {}), true); }},
    {"large sheet (GitHub)", u"githubDone"_s,
     [](QWidget& host) {
         Opened opened = inSheet(host, new GithubChatPickerSheet([](const QString&, const QString&) {}), true);
         auto* accounts = opened.window->findChild<GithubInstallationsPage*>();
         // The rows must be there before anything is measured, as their width is what could push
         // the buttons off. The next check is still needed, because loading can also end with an
         // empty list.
         EXPECT_TRUE(testing::waitUntil([accounts] { return !accounts->isLoading; }, 10s));
         EXPECT_FALSE(GithubReviewService::shared().installations.isEmpty());
         return opened;
     },
     {u"githubDisconnect_a"_s, u"githubConnect"_s}},
    {"large sheet (Select country)", u"doneButton"_s,
     [](QWidget& host) { return inSheet(host, new CountryPickerSheet(Country::builtIn(), [](const Country&) {}), true); }},
    {"small sheet (setup help)", u"doneButton"_s,
     [](QWidget& host) {
         return inSheet(host, new KeyboardSetupHelpView(KeyboardSetupHelpView::Topic::macAccessibility), false);
     }},
    {"AI Review window", u"githubReviewClose"_s,
     [](QWidget&) {
         std::unique_ptr<QWidget> made = testing::findScreen(u"github-review"_s)->make(u"complete"_s, QSize(860, 680));
         // The cast is unchecked, so it relies on the catalogue entry "github-review" making
         // exactly this type.
         auto* review = static_cast<GithubReviewWindowView*>(made.get());
         review->setMinimumSize(GithubReviewWindowView::minimumWindowSize); // the picture tool took it off
         // Moving the unique_ptr hands over ownership but leaves the widget where it is, so the
         // raw pointer and the lambda's copy stay valid.
         return Opened{review, [review](const QRect& available) { review->fitToScreen(available); }, std::move(made)};
     }},
};

// Logical sizes left free by the desktop's panels: scale 2 on a 1600 × 1000 screen, and 1280 × 720.
const QRect screens[] = {QRect(0, 30, 800, 470), QRect(0, 0, 1280, 680)};

TEST(WindowsOnSmallScreens, TheFrameAndTheHeadersTrailingButtonStayOnTheScreen)
{
    // Has to outlive both loops, because the GitHub case loads its accounts again for each screen.
    const GithubAccounts accounts;
    for (const Kind& kind : kinds) {
        for (const QRect& available : screens) {
            SCOPED_TRACE(::testing::Message() << kind.name << " on " << available.width() << "x" << available.height());
            QWidget host;
            host.resize(available.size());
            // The host covers exactly the free area, offset included, so a sheet opens over the
            // same rectangle it is then fitted to.
            host.move(available.topLeft());
            host.show();
            Opened opened = kind.open(host);
            opened.fit(available);
            testing::settleScreen(*opened.window, opened.window->size());

            const QRect frame = opened.window->frameGeometry();
            // The whole frame counts. The AI Review window is made at 860 × 680, so on the 800 ×
            // 470 area it can pass only if fit made it smaller.
            EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                   << frame.height();
            // Qt does not let a widget shrink below its minimum size, so a minimum larger than the
            // screen would push the edges out again at the next resize.
            EXPECT_LE(opened.window->minimumWidth(), available.width());
            EXPECT_LE(opened.window->minimumHeight(), available.height());
            auto* button = opened.window->findChild<QAbstractButton*>(kind.trailingButton);
            ASSERT_TRUE(button);
            EXPECT_TRUE(button->isVisibleTo(opened.window));
            // The button may be nested several layouts deep, so its top left corner is translated
            // to window coordinates before the rectangles are compared.
            const QRect inWindow(button->mapTo(opened.window, QPoint()), button->size());
            EXPECT_TRUE(opened.window->rect().contains(inWindow))
                << inWindow.x() << "," << inWindow.y() << " in " << opened.window->width() << "x" << opened.window->height();
            // An empty result means the control can be reached; otherwise it holds the reason,
            // which goes into the failure message.
            const std::optional<QString> why = testing::whyOutOfReach(*opened.window, *button);
            EXPECT_FALSE(why) << why.value_or(QString()).toStdString();
            for (const QString& name : kind.inReach) {
                auto* control = opened.window->findChild<QWidget*>(name);
                ASSERT_TRUE(control) << name.toStdString();
                const std::optional<QString> whyNot = testing::whyOutOfReach(*opened.window, *control);
                EXPECT_FALSE(whyNot) << name.toStdString() << ": " << whyNot.value_or(QString()).toStdString();
            }
            opened.window->close();
        }
    }
    // Runs deletions still queued by deleteLater() while the accounts object exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WindowsOnSmallScreens, EscapeAndCloseLeaveTheAIReviewWindow)
{
    for (const bool byKey : {true, false}) {
        // Each way of leaving gets a window of its own, since the first pass ends with its window
        // closed.
        std::unique_ptr<QWidget> made = testing::findScreen(u"github-review"_s)->make(u"no-run"_s, QSize(860, 680));
        made->activateWindow();
        // Without this a window that never opened would pass the check at the end.
        ASSERT_TRUE(made->isVisible());
        if (byKey)
            QTest::keyClick(made.get(), Qt::Key_Escape);
        else
            made->findChild<QAbstractButton*>(u"githubReviewClose"_s)->click();
        EXPECT_FALSE(made->isVisible()) << (byKey ? "Escape" : "Close");
    }
}

} // namespace
} // namespace wyvra
