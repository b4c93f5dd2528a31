// The keyboard on every screen of the catalogue: Escape goes back where there is a way back,
// Return presses a one-action screen's main action, and every Tab stop is named and ringed.
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/sharing/SharedContentView.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/SheetFrame.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/OfflineHosts.h"
#include "tests/support/ScreenCatalogue.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <string>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Fixture for the keyboard tests. It holds the offline hosts for the whole test and starts each
// test in the light scheme; the screens themselves come from the catalogue, built inside the test
// bodies.
class ScreenKeysTest : public testing::AuthTestFixture {
protected:
    // As a member it is built before the constructor body and outlives the destructor body, so it
    // is in place whenever a screen exists.
    testing::OfflineHosts offline;
    // A fixed scheme keeps the screens from following the desktop's setting. The Tab stop test
    // forces its own schemes over this one.
    ScreenKeysTest() { ui::ColorScheme::shared().force(ui::Scheme::light); }
    // The passkey service and the colour scheme are shared by the whole process, so both are reset
    // here for the tests that follow. This also runs when an ASSERT leaves a test early, for
    // example with the dark scheme still forced.
    ~ScreenKeysTest() override
    {
        PasskeyService::install(nullptr);
        ui::ColorScheme::shared().force(std::nullopt);
    }
};

// Names one case in a failure trace, such as "camera review" for the screen camera in its state
// review.
std::string where(const QString& screen, const QString& state)
{
    return (screen + u' ' + state).toStdString();
}

// Tells whether a widget counts as a text field. Subclasses match too, since qobject_cast follows
// the class hierarchy. The Tab stop test lets such a widget pass with a placeholder in place of a
// name and does not ask it for a focus ring.
bool takesText(const QWidget& widget)
{
    return qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QPlainTextEdit*>(&widget)
        || qobject_cast<const QTextEdit*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget);
}

// The first control of `view` that Tab reaches, as a user arriving by keyboard finds it.
QWidget* firstTabStop(QWidget& view)
{
    // The focus chain is a ring through all widgets of the window, so the walk ends when it comes
    // round to the view again.
    for (QWidget* widget = view.nextInFocusChain(); widget && widget != &view; widget = widget->nextInFocusChain()) {
        // The chain can lead through widgets outside the view, for example those of the window
        // behind a sheet, hence the ancestor check. Strong and wheel focus contain the TabFocus
        // bit and pass; click-only focus does not.
        if (view.isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()
            && widget->isEnabled())
            return widget;
    }
    // No control qualifies. focusAsShown then leaves the focus as it is, and the Escape test sends
    // its key to the view or sheet if nothing has the focus.
    return nullptr;
}

// The keyboard where the screen puts it as it shows, else on its first Tab stop.
void focusAsShown(QWidget& view)
{
    // The focus widget belongs to the whole application, so it counts here only if it is the view
    // or lies inside it. A focus that the screen chose itself must stay, because Escape has to
    // work from there.
    if (QWidget* focused = QApplication::focusWidget(); focused && (focused == &view || view.isAncestorOf(focused)))
        return;
    // The Tab reason makes this look like an arrival by keyboard to the widget, as opposed to a
    // click or a call from the program.
    if (QWidget* first = firstTabStop(view))
        first->setFocus(Qt::TabFocusReason);
}

// Makes the window the active one, which a widget needs before it can really hold the keyboard
// focus. Without this step hasFocus() would stay false and keys would go to the fallback widget.
// Running the pending events lets the activation take effect before the caller moves the focus.
void activate(QWidget& window)
{
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
}

// --- Escape

// How a screen is left: by its own way back, which Escape presses, by closing the sheet the
// program shows it in, or its own window closing (a popup).
enum class Leave { presses, closesSheet, closes };

// One row of the Escape table: a screen, the states it speaks for and what Escape must do there.
// The same screen may have several rows when its states are left in different ways.
struct WayBack {
    // The name of the screen as the catalogue has it; a row with a name that the catalogue lacks
    // is never looked up.
    QString screen;
    QStringList states; // none: every state
    Leave leave;
    // This is the object name of a button, read only for Leave::presses. It may be shared by
    // several buttons as long as one of them is visible.
    QString control = {}; // the way back Escape presses
    // Handed to Sheet::present, so it matters only for Leave::closesSheet.
    bool largeSheet = false;
};

// The table is built once and lives until the program ends, so the row pointers that wayBackOf
// hands out stay valid. A row that lists states leaves the screen's other states unchecked: for
// login the three code states must press differentNumberButton, and a state such as phone has no
// row and is passed over.
const QList<WayBack>& waysBack()
{
    static const QList<WayBack> table{
        {u"chat-history"_s, {}, Leave::closesSheet},
        {u"document-picker"_s, {}, Leave::closesSheet, {}, true},
        {u"camera"_s, {u"no-camera"_s}, Leave::presses, u"cancelButton"_s},
        {u"camera"_s, {u"review"_s}, Leave::presses, u"retakeButton"_s},
        {u"login"_s, {u"code"_s, u"code-resend"_s, u"code-error"_s}, Leave::presses, u"differentNumberButton"_s},
        {u"country-picker"_s, {}, Leave::closesSheet, {}, true},
        {u"setup-help"_s, {}, Leave::closesSheet},
        {u"flow-session"_s, {}, Leave::closesSheet},
        {u"document-editor"_s, {}, Leave::presses, u"cancelButton"_s},
        {u"notebook-editor"_s, {u"new"_s, u"typed"_s, u"lined-ink"_s, u"replaced"_s, u"error"_s}, Leave::presses,
         u"cancelButton"_s},
        {u"sketch-editor"_s, {}, Leave::presses, u"cancelButton"_s},
        {u"sticker-creator"_s, {}, Leave::closesSheet, {}, true},
        {u"search"_s, {}, Leave::closesSheet, {}, true},
        {u"note-reader"_s, {}, Leave::closesSheet},
        {u"word-fix"_s, {}, Leave::closes},
        {u"assistant"_s, {u"image-viewer"_s}, Leave::presses, u"viewerClose"_s},
        {u"ai-models"_s, {}, Leave::presses, u"backButton"_s},
        {u"ai-usage"_s, {}, Leave::presses, u"backButton"_s},
        {u"theme"_s, {}, Leave::presses, u"backButton"_s},
        {u"assistant-voice"_s, {}, Leave::presses, u"backButton"_s},
        {u"settings-voice"_s, {}, Leave::presses, u"backButton"_s},
        {u"feedback"_s, {}, Leave::presses, u"backButton"_s},
        {u"profile"_s, {}, Leave::presses, u"backButton"_s},
        {u"user-information"_s, {}, Leave::presses, u"backButton"_s},
        {u"passkeys"_s, {}, Leave::presses, u"backButton"_s},
        {u"passkey-step-up"_s, {}, Leave::presses, u"cancelButton"_s},
        {u"signed-in-devices"_s, {}, Leave::presses, u"backButton"_s},
        {u"keyboard-languages"_s, {u"settings"_s, u"settings-chosen"_s, u"editing"_s}, Leave::presses, u"backButton"_s},
        {u"update-sheet"_s, {}, Leave::closesSheet},
        {u"image-studio"_s, {u"folder"_s}, Leave::presses, u"folderBack"_s},
        {u"image-viewer"_s, {}, Leave::presses, u"viewerClose"_s},
        {u"image-history"_s, {}, Leave::closesSheet},
        {u"join-session"_s, {}, Leave::presses, u"notNowButton"_s},
        {u"session-members"_s, {}, Leave::closesSheet},
        {u"shared-content"_s, {}, Leave::presses, u"closeButton"_s},
        {u"github-review"_s, {}, Leave::presses, u"githubReviewClose"_s},
        {u"github-pages"_s, {}, Leave::closesSheet, {}, true},
        {u"github-merge-sheet"_s, {}, Leave::closesSheet},
        {u"github-trigger-sheet"_s, {}, Leave::closesSheet},
    };
    // Returned by reference, since a copy would leave wayBackOf pointing into a list that is gone.
    return table;
}

// Screens with nothing to go back to: the window's own screens, the sections of the sidebar, the
// settings' root, and parts of a screen that the screen above them leaves.
const QStringList& withoutWayBack()
{
    // A name belongs here or in waysBack(). A screen found in waysBack() is tested even if it
    // stands here as well, because this list only answers whether the screen has been considered.
    static const QStringList screens{
        u"ai-source-picker"_s, // a popup, closed by Escape with the composer's popup keys
        u"assistant-composer"_s, u"splash"_s, u"onboarding"_s, u"main-view"_s, u"rich-text-editor"_s, u"library"_s,
        u"notebook-list"_s, u"sketch-grid"_s, u"stickers"_s,
        // Pages the settings push; their way back is the settings' own, as for the pages above.
        u"integrations-hub"_s, u"integration-connections"_s, u"settings"_s, u"wyvra-suggests"_s,
        u"language-card"_s, u"passkey-offer"_s, u"update-settings"_s, u"update-window"_s,
    };
    return screens;
}

// Finds the first row for the screen that covers the state; a row without states covers them all.
// For camera in state review the row for no-camera is passed over and the next one gives
// retakeButton. The result is null when no row fits, which the test reads as nothing to check.
const WayBack* wayBackOf(const QString& screen, const QString& state)
{
    for (const WayBack& row : waysBack()) {
        if (row.screen == screen && (row.states.isEmpty() || row.states.contains(state)))
            return &row;
    }
    return nullptr;
}

// Goes through each state of each catalogued screen, looks up its row and presses Escape with the
// keyboard where a user would have it. A popup must hide, a button must be clicked once, and a
// sheet must close. A screen in neither list fails by name, so a new catalogue entry has to be
// sorted into one of them.
TEST_F(ScreenKeysTest, EscapeGoesBackOnEveryScreenWithAWayBack)
{
    for (const auto& screen : testing::screenCatalogue()) {
        // Compares names alone, so a new state of a screen that is already listed does not fail
        // here.
        const bool listed = withoutWayBack().contains(screen.name)
            || std::any_of(waysBack().begin(), waysBack().end(), [&](const WayBack& row) { return row.screen == screen.name; });
        // An expectation, not an assertion, so that one run names all the screens that are missing
        // from the lists.
        EXPECT_TRUE(listed) << screen.name.toStdString() << ": say how it is left, or that it has no way back";
        for (const auto& state : screen.states) {
            // Null both for screens without a way back and for states that the screen's rows leave
            // out.
            const WayBack* way = wayBackOf(screen.name, state);
            if (!way)
                continue;
            SCOPED_TRACE(where(screen.name, state));
            auto view = screen.make(state, screen.size);
            // Buttons and popups are tried on the bare view. A sheet needs a window under it and
            // takes the view over, so it is handled after this branch.
            if (way->leave != Leave::closesSheet) {
                activate(*view);
                focusAsShown(*view);
                if (way->leave == Leave::closes) {
                    // A popup again, as the program shows it; the test owns it.
                    view->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
                    // The view is still held by the smart pointer. If closing deleted it, the
                    // visibility check below and the pointer's own clean-up would touch a dead
                    // widget.
                    view->setAttribute(Qt::WA_DeleteOnClose, false);
                    // Changing the window flags hides a widget, so it has to be shown, activated
                    // and given the focus a second time.
                    view->show();
                    activate(*view);
                    focusAsShown(*view);
                    // The key goes to the focused widget, as from a real keyboard, and travels up
                    // through its parents if it is not taken there. The view itself receives it
                    // when nothing has the focus.
                    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Escape);
                    EXPECT_FALSE(view->isVisible()) << "still open";
                    continue;
                }
                QAbstractButton* back = nullptr;
                // Pages that are hidden may hold a button of the same name, so the visible one is
                // wanted; if several are visible, the last one found is used.
                for (auto* control : view->findChildren<QAbstractButton*>(way->control))
                    if (control->isVisible())
                        back = control;
                // An assertion, because the spy below needs a real button. It ends the whole test,
                // so later screens are not tried in that run.
                ASSERT_TRUE(back) << "no " << way->control.toStdString() << " in sight";
                // The spy has to be connected before the key is sent. Exactly one click is
                // expected: none means that Escape was lost on the way, two that it was handled
                // twice.
                QSignalSpy pressed(back, &QAbstractButton::clicked);
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Escape);
                EXPECT_EQ(pressed.count(), 1) << "Escape did not press " << way->control.toStdString() << " (focus on "
                                              << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
                                              << ")";
                continue;
            }
            // Shown as the program shows it: a sheet over a window.
            QWidget window;
            window.resize(1080, 760);
            window.show();
            activate(window);
            // release() gives the view up to the sheet, so the test no longer deletes it. The
            // QPointer turns null if the sheet deletes itself on closing, which keeps the checks
            // below from reading a dead object.
            QPointer<Sheet> sheet = Sheet::present(&window, view.release(), way->largeSheet);
            // The sheet must really be on screen before it is activated and sent a key.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
            activate(*sheet);
            focusAsShown(*sheet);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet.data(), Qt::Key_Escape);
            // Lets whatever the key has queued run before the sheet is looked at.
            QCoreApplication::processEvents();
            // Closing may delete the sheet or merely hide it; either counts as closed.
            EXPECT_TRUE(!sheet || !sheet->isVisible()) << "the sheet is still open";
            // Removes a sheet that was only hidden, before its window goes out of scope. If it is
            // already gone the pointer is null and delete does nothing.
            delete sheet.data();
        }
    }
}

// --- Return

// A screen with one main action presses it on Return that no control takes: in its field, or
// with the keyboard on the screen itself.
TEST_F(ScreenKeysTest, ReturnPressesTheMainActionOfAOneActionScreen)
{
    // One screen in one state with the button that Return must press. The field and main action
    // are object names.
    struct Case {
        QString screen;
        QString state;
        QString field; // where the keyboard is; none: the screen itself
        QString mainAction;
        // Brings the screen into a condition that the catalogue has no state for. It runs once the
        // window is active and before the focus is set.
        std::function<void(QWidget&)> prepare = {};
    };
    // The state load-failed stands here twice: as built it must offer tryAgainButton, and after
    // prepare has marked the failure as final Return must press closeButton instead.
    const Case cases[] = {
        {u"login"_s, u"phone-filled"_s, u"phoneField"_s, u"sendCodeButton"_s},
        {u"login"_s, u"code"_s, u"codeField"_s, u"verifyButton"_s,
         [](QWidget& view) {
             // codeField is looked up as a plain widget, and the line edit inside it takes the
             // digits. They are typed key by key so that the screen reacts as it does to a user;
             // the button must be enabled by the time Return is sent.
             auto* code = view.findChild<QWidget*>(u"codeField"_s)->findChild<QLineEdit*>();
             QTest::keyClicks(code, u"123456"_s);
         }},
        {u"onboarding"_s, u"off"_s, {}, u"getStartedButton"_s},
        {u"join-session"_s, u"preview"_s, {}, u"joinButton"_s},
        {u"join-session"_s, u"member"_s, {}, u"openChatButton"_s},
        {u"join-session"_s, u"failed"_s, {}, u"tryAgainButton"_s},
        {u"shared-content"_s, u"note"_s, {}, u"saveButton"_s},
        {u"shared-content"_s, u"saved"_s, {}, u"doneButton"_s},
        {u"shared-content"_s, u"load-failed"_s, {}, u"tryAgainButton"_s},
        // A link that has expired for good leaves only Close.
        {u"shared-content"_s, u"load-failed"_s, {}, u"closeButton"_s,
         [](QWidget& view) {
             // The cast is unchecked, so it holds only while the catalogue builds shared-content
             // as a SharedContentView. The flag is a plain member, and refresh() follows so that
             // the view shows what it now says.
             auto& shared = static_cast<SharedContentView&>(view);
             shared.loadFailedForGood = true;
             shared.refresh();
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(where(test.screen, test.state) + " presses " + test.mainAction.toStdString());
        const testing::Screen* screen = testing::findScreen(test.screen);
        ASSERT_TRUE(screen);
        auto view = screen->make(test.state, screen->size);
        activate(*view);
        if (test.prepare)
            test.prepare(*view);
        // Without a field the key goes to the view itself, which shows that the screen handles
        // Return even when no control has the focus.
        QWidget* keyboard = view.get();
        if (!test.field.isEmpty()) {
            auto* field = view->findChild<QWidget*>(test.field);
            ASSERT_TRUE(field);
            // A named field may be a frame around the real line edit, in which case the inner one
            // takes the keyboard. findChild does not look at the field itself, so a field that is
            // a line edit with none inside is used directly.
            keyboard = field->findChild<QLineEdit*>() ? field->findChild<QLineEdit*>() : field;
        }
        keyboard->setFocus(Qt::TabFocusReason);
        // keyClick delivers to the given widget whether or not it has the focus, so without this
        // check the test could pass in a situation no user can reach.
        ASSERT_TRUE(keyboard->hasFocus());
        auto* main = view->findChild<QAbstractButton*>(test.mainAction);
        ASSERT_TRUE(main);
        // Tells a hidden or disabled main action apart from a Return that did not arrive; both
        // would otherwise show up as zero clicks.
        ASSERT_TRUE(main->isVisible() && main->isEnabled());
        QSignalSpy pressed(main, &QAbstractButton::clicked);
        QTest::keyClick(keyboard, Qt::Key_Return);
        EXPECT_EQ(pressed.count(), 1);
    }
}

// --- Tab stops

// Every control Tab reaches is read by a name (a text field by its name or its placeholder) and
// draws a ring while it has the focus from the keyboard (text fields show their caret instead).
TEST_F(ScreenKeysTest, EveryTabStopIsNamedAndRingedWhenFocused)
{
    // One screen in one state whose Tab stops are walked.
    struct Case {
        QString screen;
        QString state;
        QStringList mustReach; // names of stops that Tab must reach
    };
    // An empty last column does not make a row idle: the name and the ring of each stop are still
    // checked, just no particular stop is demanded.
    const Case cases[] = {
        {u"main-view"_s, u"assistant"_s, {u"Recent Chats"_s, u"Priya sharma"_s}},
        {u"assistant"_s, u"empty"_s, {u"Start a chat"_s, u"Quick prompts"_s, u"Improve"_s}},
        {u"settings"_s, u"list"_s, {u"Settings"_s, u"Theme"_s, u"Clear Chat History"_s}},
        {u"ai-models"_s, u"engines"_s, {}},
        {u"login"_s, u"phone"_s, {}},
        {u"onboarding"_s, u"off"_s, {u"Get Started"_s}},
        {u"library"_s, u"docs"_s, {}},
        {u"join-session"_s, u"preview"_s, {u"Join chat"_s}},
        {u"shared-content"_s, u"note"_s, {}},
        {u"settings-voice"_s, u"undecided"_s, {}},
        {u"settings-voice"_s, u"allowed"_s, {}},
        {u"settings-voice"_s, u"refused"_s, {}},
        {u"assistant-voice"_s, u"male-fast"_s, {}},
        {u"signed-in-devices"_s, u"list"_s, {}},
        {u"update-settings"_s, u"available"_s, {}},
    };
    // A ring that stands out in one scheme may vanish in the other, so both are walked. The scheme
    // is forced before the screens are made, so each is built in the colours it is judged in.
    for (const auto scheme : {ui::Scheme::light, ui::Scheme::dark}) {
        ui::ColorScheme::shared().force(scheme);
        for (const Case& test : cases) {
            SCOPED_TRACE(where(test.screen, test.state) + (scheme == ui::Scheme::dark ? " dark" : " light"));
            const testing::Screen* screen = testing::findScreen(test.screen);
            ASSERT_TRUE(screen);
            auto view = screen->make(test.state, screen->size);
            activate(*view);
            // The walk starts on the screen itself, so the first Tab leads to the first stop.
            view->setFocus(Qt::TabFocusReason);
            QList<QWidget*> stops;
            QStringList names;
            // The walk normally ends when Tab comes back to a stop already seen: with the stops A,
            // B and C the fourth press lands on A again and three are kept. The limit of 200 only
            // ends a walk that never repeats.
            for (int step = 0; step < 200; ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QWidget* stop = QApplication::focusWidget();
                ASSERT_TRUE(stop);
                if (stops.contains(stop))
                    break;
                stops.append(stop);
            }
            // The stops are judged after the walk, because the ring check moves the focus about
            // and would upset the Tab order being followed. as_const keeps the loop from detaching
            // the list.
            for (QWidget* stop : std::as_const(stops)) {
                const std::string control = std::string(stop->metaObject()->className()) + " \"" + stop->objectName().toStdString() + "\"";
                // The interface belongs to Qt's accessibility cache and must not be deleted here.
                QAccessibleInterface* read = QAccessible::queryAccessibleInterface(stop);
                ASSERT_TRUE(read);
                const QString name = read->text(QAccessible::Name).trimmed();
                names.append(name);
                // Either a name or a description is enough for a text field. Its name has already
                // joined the list, so mustReach can still ask for it.
                if (takesText(*stop)) {
                    EXPECT_FALSE(name.isEmpty() && read->text(QAccessible::Description).trimmed().isEmpty())
                        << control << " has neither a name nor a placeholder";
                    continue;
                }
                EXPECT_FALSE(name.isEmpty()) << control << " has no name";
                // The keyboard elsewhere (on the screen itself), then on the stop.
                view->setFocus(Qt::TabFocusReason);
                // grab() draws the stop and its children and nothing around it, so a ring painted
                // by the parent outside the stop's edges would not be found.
                const QImage plain = stop->grab().toImage();
                // The Tab reason matters here, since a control may draw its ring only for focus
                // that came from the keyboard.
                stop->setFocus(Qt::TabFocusReason);
                const QImage focused = stop->grab().toImage();
                // Any differing pixel passes: the check shows that focus is visible, not what the
                // ring looks like.
                EXPECT_FALSE(plain == focused) << control << " (" << name.toStdString() << ") draws no focus ring";
            }
            // Names are compared whole and with their letter case, after trimming.
            for (const QString& wanted : test.mustReach)
                EXPECT_TRUE(names.contains(wanted)) << "Tab never reaches \"" << wanted.toStdString() << "\"";
        }
    }
}

// The quick prompts' strip and the library's notice, by keyboard and by name: a chip is read by
// its title and Return on it fills the composer; the notice's Dismiss is named and Return on it
// takes the notice away.
TEST_F(ScreenKeysTest, ChipsAndNoticesAreNamedAndWorkByKeyboard)
{
    {
        SCOPED_TRACE("quick prompts");
        const testing::Screen* screen = testing::findScreen(u"assistant"_s);
        auto view = screen->make(u"empty"_s, screen->size);
        activate(*view);
        QWidget* strip = nullptr;
        // The same object name may occur on a page that is not shown; the visible strip is the one
        // to test.
        for (auto* shown : view->findChildren<QWidget*>(u"quickPrompts"_s))
            if (shown->isVisible())
                strip = shown;
        ASSERT_TRUE(strip);
        QStringList chips;
        QAbstractButton* summarize = nullptr;
        for (auto* chip : strip->findChildren<QAbstractButton*>()) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(chip);
            // Names are gathered in the order findChildren returns, and the comparison below is
            // exact, so a missing, extra or reordered chip fails.
            chips << read->text(QAccessible::Name);
            EXPECT_EQ(read->role(), QAccessible::Button);
            EXPECT_TRUE(chip->focusPolicy() & Qt::TabFocus) << chips.last().toStdString();
            if (chips.last() == u"Summarize"_s)
                summarize = chip;
        }
        EXPECT_EQ(chips, (QStringList{u"Improve"_s, u"Summarize"_s, u"Reply"_s, u"Explain"_s, u"Translate"_s,
                                      u"Fix Grammar"_s, u"Create image"_s}));
        // Ends the test here if no chip had that name, since the focus call would otherwise go
        // through a null pointer.
        ASSERT_TRUE(summarize);
        summarize->setFocus(Qt::TabFocusReason);
        QTest::keyClick(summarize, Qt::Key_Return);
        auto* composer = view->findChild<QPlainTextEdit*>(u"composerText"_s);
        ASSERT_TRUE(composer);
        // The comparison includes the space at the end, after which the user's own text goes.
        EXPECT_EQ(composer->toPlainText(), u"Summarize this: "_s);
    }
    {
        SCOPED_TRACE("library notice");
        const testing::Screen* screen = testing::findScreen(u"library"_s);
        auto view = screen->make(u"notice"_s, screen->size);
        activate(*view);
        auto* notice = view->findChild<QWidget*>(u"inkNoticeBanner"_s);
        // Must be visible first, or the last check of this block would pass without the button
        // having done anything.
        ASSERT_TRUE(notice && notice->isVisible());
        auto* text = notice->findChild<QWidget*>(u"inkNoticeText"_s);
        ASSERT_TRUE(text);
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(text)->text(QAccessible::Name).isEmpty())
            << "the notice's words are not read";
        auto* dismiss = notice->findChild<QAbstractButton*>(u"dismissNoticeButton"_s);
        ASSERT_TRUE(dismiss);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(dismiss)->text(QAccessible::Name), u"Dismiss"_s);
        EXPECT_TRUE(dismiss->focusPolicy() & Qt::TabFocus);
        dismiss->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dismiss, Qt::Key_Return);
        // The banner is read through the pointer found earlier, so it has to be hidden and not
        // deleted during the key press.
        EXPECT_FALSE(notice->isVisible());
    }
}

} // namespace
} // namespace wyvra
