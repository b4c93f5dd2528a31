// Sheets and windows sized to the screen they open on: the whole frame and the header's trailing
// button stay on a small screen, where the content scrolls rather than pushing the edges off.
#include "Wyvra/auth/Country.h"
#include "Wyvra/auth/CountryPickerSheet.h"
#include "Wyvra/github/GithubReviewWindow.h"
#include "Wyvra/shell/KeyboardSetupHelpView.h"
#include "Wyvra/ui/SheetFrame.h"
#include "tests/support/ScreenCatalogue.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

struct Opened {
    QWidget* window = nullptr; // the sheet or the top-level window
    std::function<void(const QRect& available)> fit;
    std::unique_ptr<QWidget> owned; // a top-level window the case made itself
};

struct Kind {
    const char* name;
    QString trailingButton;
    std::function<Opened(QWidget& host)> open;
};

Opened inSheet(QWidget& host, QWidget* content, bool large)
{
    Sheet* sheet = Sheet::present(&host, content, large, u"Sheet"_s);
    return {sheet, [sheet](const QRect& available) { sheet->fitToScreen(available); }, nullptr};
}

const Kind kinds[] = {
    {"large sheet (Select country)", u"doneButton"_s,
     [](QWidget& host) { return inSheet(host, new CountryPickerSheet(Country::builtIn(), [](const Country&) {}), true); }},
    {"small sheet (setup help)", u"doneButton"_s,
     [](QWidget& host) {
         return inSheet(host, new KeyboardSetupHelpView(KeyboardSetupHelpView::Topic::macAccessibility), false);
     }},
    {"AI Review window", u"githubReviewClose"_s,
     [](QWidget&) {
         std::unique_ptr<QWidget> made = testing::findScreen(u"github-review"_s)->make(u"complete"_s, QSize(860, 680));
         auto* review = static_cast<GithubReviewWindowView*>(made.get());
         review->setMinimumSize(GithubReviewWindowView::minimumWindowSize); // the picture tool took it off
         return Opened{review, [review](const QRect& available) { review->fitToScreen(available); }, std::move(made)};
     }},
};

// Logical sizes left free by the desktop's panels: scale 2 on a 1600 × 1000 screen, and 1280 × 720.
const QRect screens[] = {QRect(0, 30, 800, 470), QRect(0, 0, 1280, 680)};

TEST(WindowsOnSmallScreens, TheFrameAndTheHeadersTrailingButtonStayOnTheScreen)
{
    for (const Kind& kind : kinds) {
        for (const QRect& available : screens) {
            SCOPED_TRACE(::testing::Message() << kind.name << " on " << available.width() << "x" << available.height());
            QWidget host;
            host.resize(available.size());
            host.move(available.topLeft());
            host.show();
            Opened opened = kind.open(host);
            opened.fit(available);
            testing::settleScreen(*opened.window, opened.window->size());

            const QRect frame = opened.window->frameGeometry();
            EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                   << frame.height();
            EXPECT_LE(opened.window->minimumWidth(), available.width());
            EXPECT_LE(opened.window->minimumHeight(), available.height());
            auto* button = opened.window->findChild<QAbstractButton*>(kind.trailingButton);
            ASSERT_TRUE(button);
            EXPECT_TRUE(button->isVisibleTo(opened.window));
            const QRect inWindow(button->mapTo(opened.window, QPoint()), button->size());
            EXPECT_TRUE(opened.window->rect().contains(inWindow))
                << inWindow.x() << "," << inWindow.y() << " in " << opened.window->width() << "x" << opened.window->height();
            const std::optional<QString> why = testing::whyOutOfReach(*opened.window, *button);
            EXPECT_FALSE(why) << why.value_or(QString()).toStdString();
            opened.window->close();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WindowsOnSmallScreens, EscapeAndCloseLeaveTheAIReviewWindow)
{
    for (const bool byKey : {true, false}) {
        std::unique_ptr<QWidget> made = testing::findScreen(u"github-review"_s)->make(u"no-run"_s, QSize(860, 680));
        made->activateWindow();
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
