/*
 * Drives the sign-in screen as a user would, against a fake backend and a clock moved by hand, and
 * checks the text, visibility, enabled buttons, geometry and painted contrast that come of it. The
 * fixture installs the clock and a stand-by country reply; makeView() then gives a shown screen
 * set to India, and reachCodeStage() takes it from the number to the code. Replies arrive through
 * the event loop, so a test waits for a condition before it looks at the result. The clock,
 * passkey service, forced colour scheme and glow's rest time outlast a single view, so what a test
 * changes there has to be put back.
 */
#include "Wyvra/auth/CountryPickerSheet.h"
#include "Wyvra/auth/LoginView.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/shell/MacWindowSceneReader.h"
#include "Wyvra/shell/RootWindow.h"
#include "Wyvra/ui/AmbientMotion.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SystemColors.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"
#include "tests/support/OfflineHosts.h"
#include "tests/support/ScopedSetting.h"
#include "platform/network/Hosts.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

constexpr auto requestPath = "/api/v1/auth/phone/request-otp";
constexpr auto verifyPath = "/api/v1/auth/phone/verify-otp";

// Availability alone is overridden, which is enough for the screen to offer its passkey row. No
// test here clicks that row.
class AvailablePasskeys final : public PasskeyService {
public:
    bool isAvailable() const override { return true; }
};

// Keeps the time and the country reply the same for each test, and holds the steps that several
// tests share.
class LoginViewTest : public testing::AuthTestFixture {
protected:
    LoginViewTest()
    {
        // The default member initialisers have run by now, so `clock` is already made. install()
        // hands back the clock it replaces, and the destructor puts that one back.
        previousClock = platform::Clock::install(clock);
        // A fallback gives way to a route that a test adds for the same path, so tests about
        // countries can answer with a list of their own. With the 404 the screen goes on with its
        // built-in countries.
        backend.on("GET", "/api/v1/countries").reply(404, "{}").fallback();
    }
    ~LoginViewTest() override { platform::Clock::install(previousClock); }

    // A screen for India, shown and past its entrance.
    std::unique_ptr<LoginView> makeView()
    {
        auth(); // the service of this test, before the screen observes it
        auto view = std::make_unique<LoginView>();
        // The country is set here instead of being left to the machine's locale, so the +91 and
        // ten-digit expectations hold wherever the tests run.
        view->setSelectedCountry(Country::localeDefault(QLocale(QLocale::English, QLocale::India)));
        view->resize(900, 760);
        view->show();
        view->finishEntrance();
        return view;
    }

    // A child that is missing is recorded as a failure with its name, and nullptr is returned,
    // because EXPECT does not stop the caller. The type defaults to a button; widgets of other
    // kinds are asked for with their own type or as QWidget.
    template <typename T = QAbstractButton>
    static T* find(QWidget& view, const char* name)
    {
        auto* child = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // The provider buttons top to bottom (they are made in the order they are laid out).
    static QStringList providerOrder(QWidget& view)
    {
        QStringList names;
        for (auto* button : view.findChild<QWidget*>(u"alternatives"_s)->findChildren<QAbstractButton*>())
            names << button->objectName();
        return names;
    }

    // Goes the way a user goes: the number has India's ten digits, so the send button is enabled,
    // and its click posts the request. The stage changes when the reply has been handled, hence
    // the wait. A failed ASSERT leaves this helper but not the test that called it.
    void reachCodeStage(LoginView& view)
    {
        backend.on("POST", requestPath).reply(200, "{}");
        view.setPhone(u"98765 43210"_s);
        find(view, "sendCodeButton")->click();
        ASSERT_TRUE(testing::waitUntil([&] { return view.awaitingOTP(); }));
    }

    // The same object that is installed as the platform clock, so advancing it moves the time the
    // resend countdown reads without any real waiting.
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::shared_ptr<platform::Clock> previousClock;
};

TEST_F(LoginViewTest, SaysInTheWindowHowToUseTheLocalBackendWhenTheServicesCannotBeReached)
{
    {
        // Set before the screen is made, so its first requests already go nowhere. The inner block
        // ends the view first and then this setting, and the second half starts with the fake
        // backend again.
        const testing::ScopedSetting nowhere(platform::Hosts::backendVariable, QByteArray(testing::OfflineHosts::nowhere));
        auto view = makeView();
        ASSERT_TRUE(testing::waitUntil([&] { return view->servicesOutOfReach(); }));
        QCoreApplication::sendPostedEvents(); // the layout
        EXPECT_TRUE(find<QWidget>(*view, "errorBanner")->isVisible());
        const QString shown = find<QLabel>(*view, "errorText")->text();
        EXPECT_TRUE(shown.contains(u"cannot be reached"_s)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(u"build/tests/wyvra-fake-backend -- build/bin/wyvra"_s)) << shown.toStdString();
    }
    // A backend that answers is no reason for the note.
    backend.on("GET", "/api/v1/countries").reply(200, R"([{"iso2":"SE","name":"Sweden","dialCode":"+46"}])");
    auto view = makeView();
    // A list of one country can only be the backend's reply, so the two negative checks below are
    // made after the answer arrived and not merely before anything happened.
    ASSERT_TRUE(testing::waitUntil([&] { return view->countries().size() == 1; }));
    EXPECT_FALSE(view->servicesOutOfReach());
    EXPECT_FALSE(find<QWidget>(*view, "errorBanner")->isVisible());
}

TEST_F(LoginViewTest, ThePasskeyButtonSitsAboveGoogleWhereItWasUsedBeforeBelowFacebookElseAndIsAbsentWhenUnavailable)
{
    // install() is given a plain pointer, so this object has to outlive the views made in the
    // loop. The last install(nullptr) takes it out of use before it goes out of scope.
    AvailablePasskeys available;
    struct Case {
        bool passkeys;
        bool usedHere;
        QStringList order;
    };
    // The last case has the remembered use but no passkey service: having used a passkey here must
    // not bring the button back by itself.
    const Case cases[] = {
        {true, true, {u"passkeyButton"_s, u"googleButton"_s, u"facebookButton"_s}},
        {true, false, {u"googleButton"_s, u"facebookButton"_s, u"passkeyButton"_s}},
        {false, true, {u"googleButton"_s, u"facebookButton"_s}},
    };
    for (const Case& c : cases) {
        PasskeyService::install(c.passkeys ? &available : nullptr);
        platform::Defaults::standard()->setBool(u"wyvra_passkey_used_here"_s, c.usedHere);
        auto view = makeView();
        // The passkey row can come after the view is shown, so the number of buttons is waited for
        // first, three with passkeys and two without, and the order is compared after that.
        ASSERT_TRUE(testing::waitUntil([&] { return providerOrder(*view).size() == c.order.size(); }));
        EXPECT_EQ(providerOrder(*view), c.order);
    }
    PasskeyService::install(nullptr);
}

TEST_F(LoginViewTest, TheNumberFieldHasTheKeyboardAndThePickerChoosesByKeyboardToo)
{
    auto view = makeView();
    auto* field = view->findChild<QWidget*>(u"phoneField"_s)->findChild<QLineEdit*>();
    // Qt's focus widget and the screen's own answer about the focused field are separate, and the
    // two must agree.
    EXPECT_EQ(view->focusWidget(), field);
    EXPECT_EQ(view->focused(), LoginView::Field::phone);

    // The picker opens on the country chosen now; a typed dial code and Enter choose another.
    view->presentCountryPicker();
    auto* picker = view->findChild<CountryPickerSheet*>();
    ASSERT_TRUE(picker);
    // value() gives an empty country for a row out of range, so a picker with nothing highlighted
    // fails this comparison instead of reading past the list.
    EXPECT_EQ(picker->shown().value(picker->highlightedRow()).id, u"IN"_s);
    auto* search = picker->findChild<QLineEdit*>(u"countrySearch"_s);
    QTest::keyClicks(search, u"49"_s);
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(view->selectedCountry().id, u"DE"_s);
    // Deferred deletes wait for control to return to an event loop, and none runs here, so they
    // are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed sheet goes
    EXPECT_FALSE(view->showCountryPicker());
}

// The strongest contrast any pixel of `area` has against `background`: the colour the text's
// solid strokes are drawn in. Drawn at scale 2, so thin strokes cover whole pixels.
double textContrast(QWidget& widget, const QRect& area, const QColor& background)
{
    QImage image(widget.size() * 2, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2);
    // Filled with the background first, so a pixel that the widget leaves alone has a ratio of 1
    // and cannot raise the result.
    image.fill(background);
    // DrawChildren without DrawWindowBackground keeps the widget's own window background out of
    // the image, so the text stands on the colour given by the caller.
    widget.render(&image, {}, QRegion(), QWidget::DrawChildren);
    double strongest = 1;
    // The area is in logical units and the image has twice as many pixels each way: an area at
    // (10, 4) of 20×8 covers columns 20 to 59 and rows 8 to 23. QRect's right() and bottom() are
    // the last pixels inside, which is why the loops run up to and including them.
    const QRect pixels(area.topLeft() * 2, area.size() * 2);
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            strongest = std::max(strongest, ui::contrastRatio(image.pixelColor(x, y), background));
    }
    return strongest;
}

TEST_F(LoginViewTest, FaintTextThatSaysSomethingReadsAtFourAndAHalfToOneInBothSchemes)
{
    for (const ui::Scheme scheme : {ui::Scheme::light, ui::Scheme::dark}) {
        SCOPED_TRACE(scheme == ui::Scheme::dark ? "dark" : "light");
        // Forced before the view is made and the colours are read, so both belong to the scheme of
        // this round.
        ui::ColorScheme::shared().force(scheme);
        const auto& colors = ui::SystemColors::current();
        auto view = makeView();
        QCoreApplication::sendPostedEvents(); // the layout

        // The terms line, one centred line here: its plain words and its last link apart.
        auto* terms = find<QLabel>(*view, "termsLine");
        // The label does not tell where its words are drawn, so their places are worked out again
        // from the widths in its own font.
        const QFontMetrics metrics(terms->font());
        const QString line = u"By continuing you agree to our Terms & Conditions and Privacy Policy."_s;
        const QRect text = terms->contentsRect();
        // The positions below hold for a single line; a wrapped one would put the words elsewhere.
        ASSERT_LT(metrics.horizontalAdvance(line), text.width());
        const int start = text.center().x() - metrics.horizontalAdvance(line) / 2;
        const QRect words(start, text.top(), metrics.horizontalAdvance(u"By continuing you agree"_s), text.height());
        const int linkAt = start + metrics.horizontalAdvance(u"By continuing you agree to our Terms & Conditions and "_s);
        const QRect link(linkAt, text.top(), metrics.horizontalAdvance(u"Privacy Policy"_s), text.height());
        EXPECT_GE(textContrast(*terms, words, colors.groupedBackground), ui::readableContrast);
        EXPECT_GE(textContrast(*terms, link, colors.groupedBackground), ui::readableContrast);
        // Nothing but the card's own colour above the text, so the measure is the text's.
        EXPECT_LT(textContrast(*terms, QRect(0, 0, terms->width(), 8), colors.groupedBackground), 1.01);

        auto* divider = find<QWidget>(*view, "orDivider");
        const QRect middle(divider->width() / 2 - 12, 0, 24, divider->height()); // "OR", between the lines
        EXPECT_GE(textContrast(*divider, middle, colors.groupedBackground), ui::readableContrast);

        auto* field = view->findChild<QWidget*>(u"phoneField"_s)->findChild<QLineEdit*>();
        // Without focus no caret is painted, and with the field empty what is left to measure is
        // its placeholder. A caret would otherwise supply the strongest contrast and hide a
        // placeholder too faint to read.
        field->clearFocus();
        ASSERT_TRUE(field->text().isEmpty());
        EXPECT_GE(textContrast(*field, field->rect(), colors.background), ui::readableContrast);

        auto* subtitle = find<QLabel>(*view, "headingSubtitle");
        EXPECT_GE(textContrast(*subtitle, subtitle->rect(), colors.groupedBackground), ui::readableContrast);
        // The banner's words on its faint red.
        auth().setErrorMessage(u"That code has expired."_s);
        view->refresh();
        auto* banner = find<QLabel>(*view, "errorText");
        // The banner's red lies at 8 % over the card, so its words are measured against that
        // mixture and not against the plain card.
        const QColor behind = ui::blendedOver(withOpacity(colors.red, 0.08), colors.groupedBackground);
        EXPECT_GE(textContrast(*banner, banner->rect(), behind), ui::readableContrast);
        // The service is shared by both rounds, so a message left here would also appear on the
        // next scheme's screen.
        auth().setErrorMessage(std::nullopt);
        // "Resend code in 29s", the countdown under the code.
        reachCodeStage(*view);
        auto* resend = find(*view, "resendButton");
        // The faint countdown is drawn while the button is disabled. This test never advances the
        // manual clock, so the wait cannot run out before the button is measured.
        ASSERT_FALSE(resend->isEnabled());
        EXPECT_GE(textContrast(*resend, resend->rect(), colors.groupedBackground), ui::readableContrast);
    }
    // Dark was the last scheme forced, and it would otherwise stay in force for the tests that
    // follow.
    ui::ColorScheme::shared().force(std::nullopt);
}

TEST_F(LoginViewTest, AnIndianNumberCanBeSentAtTenDigitsAndStopsGrowingThere)
{
    auto view = makeView();
    auto* send = find(*view, "sendCodeButton");
    auto* field = view->findChild<QWidget*>(u"phoneField"_s)->findChild<QLineEdit*>();
    // Nine digits, the space not counted: one short of what India needs.
    QTest::keyClicks(field, u"98765 4321"_s);
    EXPECT_FALSE(send->isEnabled());
    // The 0 is the tenth digit and enables the button. The space and the 1 typed after it are
    // dropped, so the number ends as 98765 43210.
    QTest::keyClicks(field, u"0 1"_s);
    EXPECT_EQ(view->phone(), u"98765 43210"_s);
    EXPECT_EQ(field->text(), u"98765 43210"_s);
    EXPECT_TRUE(send->isEnabled());

    // A smaller country cuts the number right after its last digit; "+" numbers are never cut.
    view->setSelectedCountry(Country{u"XX"_s, u"Small"_s, u"+999"_s, 4, 8});
    // Ten digits become eight, the country's last value; the space inside the number stays and
    // does not count.
    EXPECT_EQ(view->phone(), u"98765 432"_s);
    // A number with "+" brings its own dial code. Its six digits are too few here, and the eight
    // of the next one, 44 included, are enough.
    view->setPhone(u"+44 20 79"_s);
    EXPECT_FALSE(view->canSendCode());
    view->setPhone(u"+44 20 794 6"_s);
    EXPECT_TRUE(view->canSendCode());
}

TEST_F(LoginViewTest, ASentCodeShowsTheCodeStageWithAThirtySecondResendWait)
{
    auto view = makeView();
    EXPECT_EQ(view->headingTitle(), u"Sign in to continue"_s);
    reachCodeStage(*view);

    EXPECT_EQ(view->headingTitle(), u"Enter your code"_s);
    EXPECT_EQ(view->headingSubtitle(), u"Sent to +91 98765 43210 via WhatsApp"_s);
    EXPECT_EQ(view->focused(), LoginView::Field::code);
    EXPECT_FALSE(find<QWidget>(*view, "alternatives")->isVisible());
    // The channel in the posted body has to match the "via WhatsApp" that the subtitle tells the
    // user.
    EXPECT_EQ(backend.requests("POST", requestPath).last().json()[u"channel"_s].toString(), u"whatsapp"_s);

    auto* resend = find(*view, "resendButton");
    EXPECT_EQ(resend->text(), u"Resend code in 30s"_s);
    EXPECT_FALSE(resend->isEnabled());
    // 30 − 3.2 leaves 26.8 seconds, shown as 27: the rest is rounded up, so the label does not
    // promise a resend too early. The next step brings the total to 30.2, past the end of the
    // wait.
    clock->advance(3.2);
    view->refresh(); // the once-a-second tick
    EXPECT_EQ(resend->text(), u"Resend code in 27s"_s);
    clock->advance(27);
    view->refresh();
    EXPECT_EQ(resend->text(), u"Resend code"_s);
    EXPECT_TRUE(resend->isEnabled());
}

TEST_F(LoginViewTest, VerifyNeedsFourCharactersAndNoSignInRunning)
{
    auto view = makeView();
    reachCodeStage(*view);
    auto* verify = find(*view, "verifyButton");
    view->setOtpCode(u"123"_s);
    EXPECT_FALSE(verify->isEnabled());
    view->setOtpCode(u"1234"_s);
    EXPECT_TRUE(verify->isEnabled());
    // No refresh() follows, so the button has to go off through the screen's own watching of the
    // service.
    auth().setIsLoading(true);
    EXPECT_FALSE(verify->isEnabled());
    auth().setIsLoading(false);
}

TEST_F(LoginViewTest, AFailedCodeShowsTheBannerUnderTheStageUntilTheUserGoesBackToTheNumber)
{
    auto view = makeView();
    reachCodeStage(*view);
    // Added after the code stage is reached, so the number is accepted and the code alone is
    // refused.
    backend.on("POST", verifyPath).reply(400, R"({"message":"That code has expired. Ask for a new one."})");
    view->setOtpCode(u"123456"_s);
    find(*view, "verifyButton")->click();
    // The message and the loading flag are separate values; waiting for both makes sure that the
    // attempt is over before the screen is read.
    ASSERT_TRUE(testing::waitUntil([&] { return auth().errorMessage().has_value() && !auth().isLoading(); }));
    QCoreApplication::sendPostedEvents(); // the layout
    auto* banner = find<QWidget>(*view, "errorBanner");
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(find<QLabel>(*view, "errorText")->text(), *auth().errorMessage());
    EXPECT_GE(banner->y(), find<QWidget>(*view, "codeStage")->parentWidget()->geometry().bottom()); // below the stage
    EXPECT_EQ(view->otpCode(), u"123456"_s); // the code stays in the field

    // Going back drops what belonged to the sent code, which is the code itself, the error and the
    // resend time, but keeps the number so that it can be corrected.
    find(*view, "differentNumberButton")->click();
    EXPECT_FALSE(view->awaitingOTP());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(view->otpCode().isEmpty());
    EXPECT_FALSE(view->resendAvailableAt());
    EXPECT_EQ(view->phone(), u"98765 43210"_s);
    EXPECT_TRUE(find<QWidget>(*view, "alternatives")->isVisible());
}

TEST_F(LoginViewTest, FromTheDefaultWindowSizeToTheSmallestEveryWayToSignInShowsWithoutScrolling)
{
    AvailablePasskeys available; // the most ways to sign in
    PasskeyService* previous = PasskeyService::install(&available);
    auto view = makeView();
    // The passkey row comes with the capabilities, after the view is shown.
    ASSERT_TRUE(testing::waitUntil([&] { return view->findChild<QWidget*>(u"passkeyButton"_s) != nullptr; }));
    // The window's default and smallest sizes on a common screen and on 1600×1000 at scale 2
    // (800×500 logical), each less its menu bar.
    QMenuBar menuBar;
    menuBar.addMenu(u"File"_s);
    // The width is 0, so subtracting this takes off height alone: with a bar 22 high, 800×500
    // becomes 800×478.
    const QSize menu(0, menuBar.sizeHint().height());
    const struct {
        const char* what;
        QSize window;
    } cases[] = {
        {"default", RootWindow::defaultSize},
        {"smallest", MacWindowSceneReader::mainWindowMinimumSize(QSize(1920, 1080))},
        {"default at scale 2", RootWindow::initialSize(QSize(800, 500))},
        {"smallest at scale 2", MacWindowSceneReader::mainWindowMinimumSize(QSize(800, 500))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view->resize(c.window - menu);
        QCoreApplication::processEvents();
        // A size that changes the card's density builds its rows again, and a row added to a shown
        // card is shown by a queued call.
        EXPECT_TRUE(testing::waitUntil([&] {
            const auto rows = find<QWidget>(*view, "alternatives")->findChildren<QAbstractButton*>();
            return std::none_of(rows.begin(), rows.end(), [](QAbstractButton* row) { return row->isHidden(); });
        }));
        auto* scroll = find<QScrollArea>(*view, "cardScroll");
        // A scroll range that ends at 0 means that the content is no taller than the viewport.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        const QRect shown = scroll->viewport()->rect();
        QList<QAbstractButton*> buttons = find<QWidget>(*view, "alternatives")->findChildren<QAbstractButton*>();
        // Passkey, Google and Facebook: a denser card may move these rows but may not drop one.
        ASSERT_EQ(buttons.size(), 3);
        buttons << find(*view, "sendCodeButton");
        for (auto* button : buttons) {
            ASSERT_FALSE(button->isHidden()) << button->objectName().toStdString();
            // Each button is placed in two frames. Lying inside the viewport does not show that
            // the viewport itself is inside the screen, so the second check maps the button to the
            // whole view.
            const QRect at(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(shown.contains(at)) << button->objectName().toStdString();
            EXPECT_TRUE(view->rect().contains(QRect(button->mapTo(view.get(), QPoint(0, 0)), button->size())))
                << button->objectName().toStdString();
        }
        // The name stays clear of the card.
        EXPECT_LE(view->headerArea().bottom(), find<QWidget>(*view, "loginCard")->y());
        // The window as it first opens keeps the card in one column, the passkey row and all.
        if (c.window == RootWindow::defaultSize) {
            EXPECT_FALSE(view->twoColumns());
        }
    }
    // The view goes while the passkey service it was made with is still installed; the earlier
    // service comes back after that.
    view.reset();
    PasskeyService::install(previous);
}

TEST_F(LoginViewTest, AnErrorNeverScrollsTheFieldBeingCorrectedOutOfView)
{
    for (const QSize size : {QSize(1080, 720), QSize(640, 520), QSize(640, 420)}) {
        SCOPED_TRACE(size.height());
        // The service outlives the view of each round. The last round's message would otherwise
        // show on the new screen and satisfy the waits below before the new reply came.
        auth().setErrorMessage(std::nullopt);
        auto view = makeView();
        view->resize(size);
        QCoreApplication::processEvents();
        backend.on("POST", requestPath).reply(400, R"({"message":"That number doesn't look right. Check it and try again, please."})");
        view->setPhone(u"98765 43210"_s);
        find(*view, "sendCodeButton")->click();
        ASSERT_TRUE(testing::waitUntil([&] { return auth().errorMessage().has_value() && !auth().isLoading(); }));
        ASSERT_TRUE(testing::waitUntil([&] { return find<QWidget>(*view, "errorBanner")->isVisible(); }));
        QCoreApplication::processEvents();
        auto* scroll = find<QScrollArea>(*view, "cardScroll");
        auto* field = find<QWidget>(*view, "phoneField");
        // Measured from the viewport's corner: had the card scrolled down to the banner, the
        // field's top would be negative and contains() would fail.
        const QRect at(field->mapTo(scroll->viewport(), QPoint(0, 0)), field->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(at));
    }
}

TEST_F(LoginViewTest, ASecondResendWhileOneRunsIsIgnoredAndAFailedOneKeepsTheButtonEnabled)
{
    auto view = makeView();
    reachCodeStage(*view);
    // One second past the thirty-second wait, so a resend is due.
    clock->advance(31);
    // Takes away the 200 that reachCodeStage() set for this path, so the resend meets the 500
    // below.
    backend.clearRoutes();
    // The delay keeps the first resend running while the second call is made.
    backend.on("POST", requestPath).reply(500, "{}").delay(200);
    // Includes the first send, so one more at the end means that exactly one of the two calls
    // reached the backend.
    const auto before = backend.requests("POST", requestPath).size();
    view->resendCode();
    view->resendCode();
    EXPECT_TRUE(view->isResending());
    ASSERT_TRUE(testing::waitUntil([&] { return !view->isResending(); }));
    EXPECT_EQ(backend.requests("POST", requestPath).size(), before + 1);
    view->refresh();
    // A failed resend starts no new thirty-second wait; the user can try again at once.
    EXPECT_TRUE(find(*view, "resendButton")->isEnabled());
}

TEST_F(LoginViewTest, ClickingThroughAPhoneCodeSignsIn)
{
    auto view = makeView();
    // Both replies are ready before any input. From here on the number and the code go in as key
    // events and the buttons get mouse clicks, where other tests call setPhone(), setOtpCode() and
    // click().
    backend.on("POST", requestPath).reply(200, "{}");
    backend.on("POST", verifyPath).reply(200, sessionBody(tokenExpiringIn(3600), account()));
    auto* field = view->findChild<QWidget*>(u"phoneField"_s)->findChild<QLineEdit*>();
    QTest::keyClicks(field, u"9876543210"_s);
    QTest::mouseClick(find(*view, "sendCodeButton"), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return view->awaitingOTP(); }));
    QTest::keyClicks(view->findChild<QWidget*>(u"codeField"_s)->findChild<QLineEdit*>(), u"123456"_s);
    QTest::mouseClick(find(*view, "verifyButton"), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return auth().isAuthenticated(); }));
    EXPECT_EQ(auth().user()->id, account().id);
    EXPECT_EQ(backend.requests("POST", verifyPath).last().json()[u"code"_s].toString(), u"123456"_s);
}

TEST_F(LoginViewTest, TheCardRidesAboveAnOnScreenKeyboardAndReturnsWhenItHides)
{
    auto view = makeView();
    EXPECT_EQ(view->cardOffset(), 0);
    // Offsets upwards are negative, so a keyboard 300 high ends at −300. The value is waited for
    // because the card need not be there when the call returns.
    view->setKeyboardHeight(300);
    ASSERT_TRUE(testing::waitUntil([&] { return view->cardOffset() == -300; }));
    view->setKeyboardHeight(0);
    ASSERT_TRUE(testing::waitUntil([&] { return view->cardOffset() == 0; }));
}

// Typing a number leaves the row of the country button and the field, and the send button, as
// wide as the card's content.
TEST_F(LoginViewTest, TheNumberRowAndTheSendButtonKeepTheCardsWidthWhileTyping)
{
    auto view = makeView();
    auto settle = [] {
        // Laying out one widget can post a layout request for another, so the events are sent
        // several times, with a fixed limit instead of a wait for quiet.
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    };
    settle();
    auto* stage = find<QWidget>(*view, "phoneStage");
    auto* field = find<QWidget>(*view, "phoneField");
    auto* country = find<QWidget>(*view, "countryButton");
    auto* send = find<QWidget>(*view, "sendCodeButton");
    // Taken from the stack around the stages and not from the row itself: a stack 420 wide leaves
    // 376 for its content.
    const int content = stage->parentWidget()->parentWidget()->width() - 2 * 22; // the stack's padding
    // QRect's right() is left + width − 1, hence the 1 added: a row from 0 to 375 is 376 wide.
    auto rowWidth = [&] { return field->geometry().right() - country->geometry().left() + 1; };
    EXPECT_EQ(stage->width(), content);
    EXPECT_EQ(rowWidth(), content);
    EXPECT_EQ(send->width(), content);

    QTest::keyClicks(field->findChild<QLineEdit*>(), u"98765"_s);
    settle();
    // Shows that the keys arrived; unchanged widths would prove nothing if the field had stayed
    // empty.
    EXPECT_EQ(view->phone(), u"98765"_s);
    EXPECT_EQ(stage->width(), content);
    EXPECT_EQ(rowWidth(), content);
    EXPECT_EQ(send->width(), content);
}

// The breathing glow holds still while nobody uses the window and while it is hidden or
// minimised, and breathes again at the next key, pointer movement or showing.
TEST_F(LoginViewTest, TheLogosGlowBreathesOnlyWhileTheWindowIsInUse)
{
    // Past the glow's start 0.55 s after the screen appears.
    ui::AmbientMotion::setRestAfterForTesting(std::chrono::milliseconds(1200));
    // A destructor resets the rest time even when a failed ASSERT leaves the test early, which a
    // last line in the body would not do. The view is declared later and so is destroyed first.
    struct Restore {
        ~Restore() { ui::AmbientMotion::setRestAfterForTesting(std::chrono::milliseconds(0)); }
    } restore;
    auto view = makeView();
    ASSERT_TRUE(testing::waitUntil([&] { return view->glowMoving(); })) << "it starts after the entrance";
    EXPECT_TRUE(view->logoGlow());
    ASSERT_TRUE(testing::waitUntil([&] { return !view->glowMoving(); })) << "idle: it holds still";

    // Sent to the window and not to one widget, so the input comes in at the level where use of
    // the whole window is noticed.
    QTest::mouseMove(view->windowHandle(), QPoint(40, 40));
    ASSERT_TRUE(testing::waitUntil([&] { return view->glowMoving(); })) << "the pointer moved";
    // Shift types no character, so this is a key press that leaves the fields as they are.
    QTest::keyClick(view->windowHandle(), Qt::Key_Shift);
    EXPECT_TRUE(view->glowMoving());

    view->showMinimized();
    ASSERT_TRUE(testing::waitUntil([&] { return !view->glowMoving(); })) << "minimised";
    view->showNormal();
    ASSERT_TRUE(testing::waitUntil([&] { return view->glowMoving(); })) << "shown again";
    view->hide();
    // Checked without a wait, unlike minimising: the glow has to be still by the time hide()
    // returns.
    EXPECT_FALSE(view->glowMoving()) << "hidden";
}

TEST_F(LoginViewTest, AnEmptyCountryListFromTheBackendKeepsTheBuiltInOne)
{
    backend.on("GET", "/api/v1/countries").reply(200, "[]");
    auto view = makeView();
    ASSERT_TRUE(testing::waitUntil([&] { return !backend.requests("GET", "/api/v1/countries").isEmpty(); }));
    // The backend having seen the request does not mean that the screen has its reply. Posted
    // events are delivered first, so the list is compared after the empty answer had its chance to
    // replace it.
    testing::deliverPosted();
    EXPECT_EQ(view->countries(), Country::builtIn());

    backend.clearRoutes();
    backend.on("GET", "/api/v1/countries").reply(200, R"([{"iso2":"DE","name":"Germany","dialCode":"+49"}])");
    auto second = makeView();
    ASSERT_TRUE(testing::waitUntil([&] { return second->countries().size() == 1; }));
    EXPECT_EQ(second->selectedCountry().id, u"IN"_s); // the selection stays
}

} // namespace
} // namespace wyvra
