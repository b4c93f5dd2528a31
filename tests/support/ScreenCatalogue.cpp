/*
 * Builds the app's screens in named states and lists them in one catalogue with their sizes and
 * control names. A factory takes a state and a size, writes the settings and services that its
 * view reads, builds and lays out the view, and then drives it to the state. Lookup by name, a
 * check that a control can be brought into sight, and the grabbing of the picture work on the
 * result. Much of what the factories write is shared by the whole process and only partly put
 * back, so a factory must set what its state depends on and not count on defaults.
 */
#include "tests/support/ScreenCatalogue.h"
#include "tests/support/StickerScreens.h"

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/CountryPickerSheet.h"
#include "Wyvra/auth/LoginView.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/shell/FlowSessionCaptureView.h"
#include "Wyvra/shell/KeyboardSetupHelpView.h"
#include "Wyvra/shell/MacFlushShell.h"
#include "Wyvra/shell/MacWindowSceneReader.h"
#include "Wyvra/shell/MainView.h"
#include "Wyvra/shell/RootWindow.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/shell/Screens.h"
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ClipboardHistorySwitches.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/Theme.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ondevice/DeviceMemory.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "Wyvra/settings/AIModelsPage.h"
#include "Wyvra/settings/AIUtilisationView.h"
#include "Wyvra/settings/AssistantVoiceSettingsPage.h"
#include "Wyvra/settings/CloudAISection.h"
#include "Wyvra/settings/FeedbackPage.h"
#include "Wyvra/settings/KeyboardPage.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/settings/SettingsView.h"
#include "Wyvra/settings/VoiceSection.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceSpeaker.h"
#include "Wyvra/shell/MacOnboardingView.h"
#include "Wyvra/voice/VoiceSessionState.h"
#include "Wyvra/shell/SplashView.h"
#include "platform/defaults/Defaults.h"
#include "platform/time/Clock.h"
#include "tests/support/AssistantScreens.h"
#include "tests/support/AssistantSubviewScreens.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/GithubScreens.h"
#include "tests/support/ManualClock.h"
#include "tests/support/KeyboardScreens.h"
#include "tests/support/ProfileScreens.h"
#include "tests/support/DocumentScreens.h"
#include "tests/support/NotebookScreens.h"
#include "tests/support/RichTextScreens.h"
#include "tests/support/StudioScreens.h"
#include "tests/support/SharingScreens.h"
#include "tests/support/UpdateScreens.h"
#include "tests/support/ScopedSetting.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QMenuBar>
#include <QPixmap>
#include <QScrollBar>

#include <cmath>
#include <QCoro/QCoroTimer>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

// Showing the widget is what makes Qt polish it and run its layouts. The number of passes is the
// caller's choice, because handling one round of events can post more.
void settleScreen(QWidget& view, QSize size, int eventPasses)
{
    view.resize(size);
    view.show();
    for (int i = 0; i < eventPasses; ++i)
        QCoreApplication::processEvents();
}

namespace {

// A view that needs more height for its wrapped lines gets it, as its window would.
void settle(QWidget& view, QSize size)
{
    // Only the height grows, and it does not shrink: asked for 480 x 320 with a view that needs
    // 350 at width 480, the result is 480 x 350; with a need of 200 it stays 320.
    if (view.hasHeightForWidth())
        size.setHeight(std::max(size.height(), view.heightForWidth(size.width())));
    settleScreen(view, size);
}


// Passkeys offered, for the states that show the passkey button.
class AvailablePasskeys final : public PasskeyService {
public:
    // The one answer that is replaced; the other methods keep the base class's behaviour.
    bool isAvailable() const override { return true; }
};

// A login screen in the code stage: the code request goes to a fake backend that accepts it.
void reachCodeStage(LoginView& view)
{
    static auto* backend = [] {
        auto* made = new FakeBackend; // kept for the process: never torn down after the application
        made->on("POST", "/api/v1/auth/phone/request-otp").reply(200, "{}");
        return made;
    }();
    // Stays in force until the function returns, which is after the wait, so both the request and
    // its reply fall under the fake address. Afterwards the earlier value is back.
    ScopedSetting backendUrl("WYVRA_BACKEND_URL", backend->baseUrl().toEncoded());
    view.sendCode();
    waitUntil([&view] { return view.awaitingOTP(); });
}

std::unique_ptr<QWidget> makeLogin(const QString& state, QSize size)
{
    auto& auth = AuthService::shared();
    // The service is shared by the whole process: an error or a loading flag left by an earlier
    // picture would show up in this one, so both are cleared before the view is built.
    auth.setErrorMessage(std::nullopt);
    auth.setIsLoading(false);
    static AvailablePasskeys passkeys;
    const bool passkey = state.startsWith(u"passkey"_s);
    PasskeyService::install(passkey ? &passkeys : nullptr);
    // Written for each state, true or false, so the value from "passkey-used-here" does not carry
    // over into the next picture.
    platform::Defaults::standard()->setBool(u"wyvra_passkey_used_here"_s, state == u"passkey-used-here"_s);

    auto view = std::make_unique<LoginView>();
    // A fixed locale keeps the country, and with it the dial code, independent of the machine that
    // runs the tests.
    view->setSelectedCountry(Country::localeDefault(QLocale(QLocale::English, QLocale::India)));
    settle(*view, size);
    view->finishEntrance();
    // The states are stops on one path. Phone and passkey states end here, "phone-filled" after
    // the number is set, the loading and error states after one more change, and the code states
    // run through to the end.
    if (state == u"phone"_s || passkey)
        return view;
    view->setPhone(u"98765 43210"_s);
    if (state == u"phone-filled"_s)
        return view;
    if (state == u"phone-loading"_s) {
        auth.setIsLoading(true);
        return view;
    }
    if (state == u"phone-error"_s) {
        auth.setErrorMessage(u"That number doesn't look right. Check it and try again."_s);
        return view;
    }
    // The manual clock goes in before the code is requested, so that the request and the later
    // reading of the time use the same clock. Installed afterwards, the difference between the two
    // would make no sense.
    auto clock = std::make_shared<ManualClock>();
    auto previous = platform::Clock::install(clock);
    reachCodeStage(*view);
    // What the resend row shows depends on the time since the request: 31 seconds pass for
    // "code-resend" and 3 seconds for the other code states.
    if (state == u"code-resend"_s)
        clock->advance(31);
    else
        clock->advance(3);
    if (state == u"code-error"_s)
        auth.setErrorMessage(u"That code is not right. Check it and try again."_s);
    // "code" shows the empty field; "code-resend" and "code-error" have four digits typed in.
    if (state != u"code"_s)
        view->setOtpCode(u"1234"_s);
    view->refresh(); // the resend row's tick
    settle(*view, size);
    // Put back after the last refresh and layout, because those still have to see the manual time.
    platform::Clock::install(previous);
    return view;
}

std::unique_ptr<QWidget> makeCountryPicker(const QString& state, QSize size)
{
    const Country india = Country::localeDefault(QLocale(QLocale::English, QLocale::India));
    // The callback for a chosen country is empty: the picture needs the list with India marked as
    // the current choice, not a selection.
    auto view = std::make_unique<CountryPickerSheet>(Country::builtIn(), india, [](const Country&) {});
    // One search goes by letters and one by dial code; "all" leaves the search untouched and shows
    // the full list.
    if (state == u"search-in"_s)
        view->setSearch(u"in"_s);
    else if (state == u"search-dial"_s)
        view->setSearch(u"+91"_s);
    settle(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeSplash(const QString& state, QSize size)
{
    auto view = std::make_unique<SplashView>([] {});
    settle(*view, size);
    // Drops the first letter and reads the rest as a number. Text that is not a number gives 0, so
    // a mistyped state shows the start of the splash and raises no error.
    view->showAt(state.mid(1).toInt()); // "t450": 450 ms in
    return view;
}

std::unique_ptr<QWidget> makeSetupHelp(const QString& state, QSize size)
{
    // "keyboard" picks the keyboard topic; whatever else is passed shows the accessibility topic.
    auto view = std::make_unique<KeyboardSetupHelpView>(state == u"keyboard"_s ? KeyboardSetupHelpView::Topic::iosKeyboard
                                                                                : KeyboardSetupHelpView::Topic::macAccessibility);
    settle(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeOnboarding(const QString& state, QSize size)
{
    // Clears what an earlier "on" picture stored. This has to happen before the view is built, or
    // the view could start out as already set up.
    WyvraDataService::setSystemWideWritingCheck(false);
    WyvraDataService::setSystemWideWritingHeartbeat(std::nullopt);
    auto view = std::make_unique<MacOnboardingView>();
    settle(*view, size);
    // "did-not-start" takes this step too, because it is a later point of the same attempt: the
    // setup is enabled first and found not running afterwards.
    if (state == u"waiting"_s || state == u"did-not-start"_s)
        view->enable();
    // Calls the check directly with the view's current attempt, so the state is reached without
    // waiting for time to pass.
    if (state == u"did-not-start"_s)
        view->checkHelperStarted(view->wyvraSuggestsAttempt());
    // These values are stored after the view was built, so the view has to be told to read them
    // again. The heartbeat is the present moment, which stands for a helper that is running now.
    if (state == u"on"_s) {
        WyvraDataService::setSystemWideWritingCheck(true);
        WyvraDataService::setSystemWideWritingAXTrusted(true);
        WyvraDataService::setSystemWideWritingHeartbeat(platform::Clock::now());
        view->refreshWyvraSuggestsSetup();
    }
    // The steps above change which controls are shown, so the layout has to run once more at the
    // asked size.
    settle(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeFlowSession(const QString& state, QSize size)
{
    using Phase = VoiceSessionState::Phase;
    auto& voice = VoiceSessionState::shared();
    // The session state is shared by the whole process. Without the reset, words or an error from
    // an earlier picture would remain; "idle" is this reset state with nothing added.
    voice.reset();
    if (state == u"listening"_s || state == u"listening-words"_s)
        voice.setPhase(Phase::listening);
    if (state == u"listening-words"_s)
        voice.setPartial(u"Remind me to send the quarterly report to Priya before Friday's review"_s);
    if (state == u"finalizing"_s)
        voice.setPhase(Phase::finalizing);
    // "starting" and "delivered" share the phase `ended`. What tells them apart is the intent mode
    // and the delivered text, which "delivered" sets as well.
    if (state == u"starting"_s)
        voice.setPhase(Phase::ended);
    if (state == u"delivered"_s) {
        voice.setIntentMode(true);
        voice.setDeliveredText(u"See you at six"_s);
        voice.setPhase(Phase::ended);
    }
    if (state == u"error"_s)
        voice.setPhase(Phase::error, u"The microphone is in use by another app."_s);
    auto view = std::make_unique<FlowSessionCaptureView>(FlowSessionCaptureView::Voice{}, [] {});
    settle(*view, size);
    // The lookup gives null when the view has no waveform, hence the test. Where there is one, it
    // is put at a fixed point of its movement so that repeated pictures agree.
    if (auto* waveform = view->findChild<ListeningWaveform*>())
        waveform->showAt(520);
    return view;
}

// A signed-in user's recent chats, as the conversation engine would have them cached.
class CatalogueChats final : public ChatSessionsService {
public:
    // Returns a copy of the list, so refilling `chats` for the next state does not change what a
    // view has already taken.
    QList<ChatSessionSummary> cachedSessions() override { return chats; }
    QList<ChatSessionSummary> chats;
};

std::unique_ptr<QWidget> makeMainView(const QString& state, QSize size)
{
    AuthUser user;
    user.id = u"7"_s;
    user.email = u"priya@example.com"_s;
    user.displayName = u"priya sharma"_s;
    // Stored before the view is built, so the view finds a signed-in user from the start. It is
    // not undone here: the session is still stored after the function returns.
    AuthService::shared().storeSession(u"catalogue.token.sig"_s, user);

    static CatalogueChats chats;
    // The object is static and keeps its rows between calls, so they are removed first; "no-chats"
    // depends on this.
    chats.chats.clear();
    if (state != u"no-chats"_s) {
        // The rows differ in what the list has to cope with: shared, not shared and unknown, a
        // missing title, a title too long for the sidebar, and a time with fractions of a second.
        chats.chats = {
            {.id = 1, .title = u"Quarterly report outline"_s, .isShared = std::nullopt, .updatedAt = u"2025-03-04T09:00:00Z"_s},
            {.id = 2, .title = u"Trip to Lisbon: packing list"_s, .isShared = true, .updatedAt = u"2025-03-03T18:30:00Z"_s},
            {.id = 3, .title = {}, .isShared = false, .updatedAt = u"2025-03-02T08:15:00Z"_s},
            {.id = 4, .title = u"A reply to the landlord about the heating that stopped working in January"_s,
             .isShared = std::nullopt, .updatedAt = u"2025-03-01T12:00:00.500Z"_s},
            {.id = 5, .title = u"Ideas for Priya's birthday"_s, .isShared = true, .updatedAt = u"2025-02-27T20:00:00Z"_s},
        };
    }
    // Installed before the view is built and put back once the last layout is done, so the sidebar
    // reads these rows and later screens do not.
    ChatSessionsService* previousChats = ChatSessionsService::install(&chats);

    using Kind = MacUpdateService::Phase::Kind;
    // A state that is not in this table gets Kind::idle from the lookup below, which also clears
    // the phase that an earlier picture left in the shared service.
    const QHash<QString, Kind> phases{{u"update-available"_s, Kind::available}, {u"update-ready"_s, Kind::readyToInstall},
                                      {u"update-checking"_s, Kind::checking}, {u"update-installing"_s, Kind::installing},
                                      {u"update-failed"_s, Kind::failed}, {u"hidden-update-available"_s, Kind::available}};
    MacUpdateService::shared().setPhase({phases.value(state, Kind::idle), u"The update could not be downloaded."_s});

    // Built once and kept for the process, so it outlasts the views that are made from it.
    static const Screens screens = Screens::placeholders();
    auto view = std::make_unique<MainView>(screens);
    settle(*view, size);
    // "assistant" and the states without a selection here keep the tab that the view opens with.
    if (state == u"docs"_s)
        view->setSelectedTab(MainView::docs);
    if (state == u"settings"_s)
        view->setSelectedTab(MainView::settings);
    // The prefix covers both "hidden" and "hidden-update-available", so the second one shows the
    // update while the sidebar is closed.
    if (state.startsWith(u"hidden"_s))
        view->shell()->toggleSidebar();
    // The drag is begun and moved 120 pixels to the right but not ended, so the picture shows the
    // sidebar while it is still being resized.
    if (state == u"drag"_s) {
        view->shell()->beginResizeDrag({0, 0});
        view->shell()->moveResizeDrag({120, 0});
    }
    // Shown alone, the view is its own window and took the main window's minimum, which belongs
    // to the real window with its menu bar.
    view->setMinimumSize(0, 0);
    settle(*view, size);
    // Toggling the sidebar can start an animation. Without the wait the picture would catch a
    // width somewhere between open and closed, depending on the speed of the machine.
    waitUntil([&view] { return !view->shell()->isAnimating(); });
    ChatSessionsService::install(previousChats); // the list is read
    return view;
}

// A clearing of chat history that stays under way while the picture is taken.
class SlowChats final : public ChatSessionsService {
public:
    QCoro::Task<DeleteAllOutcome> deleteAllSessions() override
    {
        // An hour is far longer than a picture takes, so the result below is not reached in
        // practice; it is there because the task must return one.
        co_await QCoro::sleepFor(std::chrono::hours(1));
        co_return DeleteAllOutcome{true, {}};
    }
};

std::unique_ptr<QWidget> makeSettings(const QString& state, QSize size)
{
    namespace data = WyvraDataService;
    using Provider = data::CloudAIProvider;
    // The prefix takes in "own-key" and "own-key-stored"; "key-failed" needs the switch on too,
    // since it types a key. The settings are written for each state, so that nothing stays on from
    // the one before.
    data::setCloudAIEnabled(state.startsWith(u"own-key"_s) || state == u"key-failed"_s);
    data::setCloudAIProvider(Provider::groq);
    // "own-key-stored" finds a key already saved, while "own-key" starts without one and gets the
    // same text typed into the field further down, unsaved.
    data::setAPIKey(state == u"own-key-stored"_s ? std::optional(u"gsk_4f9a2c71d0e8b35a6c19"_s) : std::nullopt,
                    Provider::groq);
    data::setAIMemoryEnabled(state == u"switches-on"_s);
    data::setWebReadingEnabled(state == u"switches-on"_s);
    data::setRefineImagePrompts(state == u"switches-on"_s);
    auto* list = new SettingsView;
    auto stack = std::make_unique<SettingsStack>(list, u"Settings"_s);
    settle(*stack, size);
    // The scroll bar knows its range only after the layout has run, so scrolling comes after the
    // first settle; before it the maximum could still be 0.
    if (state == u"bottom"_s || state == u"clearing"_s)
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    auto* cloud = list->findChild<CloudAISection*>();
    if (state == u"own-key"_s)
        cloud->setKeyText(u"gsk_4f9a2c71d0e8b35a6c19"_s);
    if (state == u"key-failed"_s) {
        cloud->setKeyText(u"gsk_wrong"_s);
        // Checking the key takes time, so the picture has to wait for the answer; grabbed at once,
        // it would show the check still running.
        cloud->validateAndSave();
        waitUntil([cloud] { return !cloud->isValidating(); });
    }
    // Puts the section 20 pixels below the top edge: at y 900 the bar goes to 880. A value beyond
    // the range is held at the bar's maximum.
    if (state == u"switches-on"_s)
        list->verticalScrollBar()->setValue(list->findChild<QWidget*>(u"aiMemorySection"_s)->y() - 20);
    if (state == u"clearing"_s) {
        static SlowChats slow;
        // The slow service is needed only at the moment the clearing begins. The running call
        // belongs to the static object and goes on waiting after the previous service is back,
        // which keeps the list in its clearing state.
        auto* previous = ChatSessionsService::install(&slow);
        list->clearChatHistory();
        ChatSessionsService::install(previous);
    }
    settle(*stack, size);
    return stack;
}

// A computer with this much memory for the models page.
class PictureMemory final : public DeviceMemory {
public:
    // Turns GiB into bytes, with 1073741824 being 1024 x 1024 x 1024. The 8 used for the models
    // page gives 8589934592 bytes, of which half, 4294967296, is reported as available.
    explicit PictureMemory(double gib) : m_bytes(qint64(gib * 1073741824.0)) {}
    qint64 physicalBytes() const override { return m_bytes; }
    qint64 availableBytes() const override { return m_bytes / 2; }

private:
    qint64 m_bytes;
};

// The on-device service as the pictures need it: a status that can be set.
class PictureLLM final : public LLMService {
public:
    using LLMService::LLMService;
    using LLMService::setStatus;
};

// An image service of a version that makes images, in the middle of its model's download.
class PictureImages final : public ImageGenerationService {
public:
    bool isAvailable() const override { return true; }
    bool isDownloading() const override { return true; }
    double downloadProgress() const override { return 0.42; }
    qint64 downloadedBytes() const override { return qint64(1075) * 1048576; }
    // Widened before multiplying, because 2560 MiB is 2684354560 bytes, more than a 32-bit int
    // holds. The figures agree with each other: 1075 of 2560 is 0.42, the progress given above.
    qint64 totalBytes() const override { return qint64(2560) * 1048576; }
    QString status() const override { return u"Downloading TextEncoder.mlmodelc"_s; }
};

// Puts a page on top of a fresh settings list, so that it appears inside the same frame as in the
// app. The result is already laid out; a caller that changes the page afterwards has to settle it
// again.
std::unique_ptr<QWidget> settingsPage(QWidget* page, const QString& title, QSize size)
{
    auto stack = std::make_unique<SettingsStack>(new SettingsView, u"Settings"_s);
    stack->push(page, title);
    settle(*stack, size);
    return stack;
}

// The list scrolled to "Wyvra Suggests" and "Privacy", with the helper and the switches as stored.
std::unique_ptr<QWidget> makeSystemWideSettings(const QString& state, QSize size)
{
    namespace data = WyvraDataService;
    // On for each state but "off", so "clipboard-off" has the writing check switched on as well.
    const bool on = state != u"off"_s;
    data::setSystemWideWritingCheck(on);
    // The flags work together: "active" has trust, direct suggestions and a heartbeat, "waiting"
    // has a heartbeat and a helper that saw the switch but no trust, and "not-reached" has the
    // switch on with none of these.
    data::setSystemWideWritingAXTrusted(state == u"active"_s);
    data::setDirectSuggests(state == u"active"_s);
    data::setHelperSawEnabled(state == u"waiting"_s);
    data::setSystemWideWritingHeartbeat(state == u"waiting"_s || state == u"active"_s
                                            ? std::optional(platform::Clock::now())
                                            : std::nullopt);
    // No value and false are different things here: the other states leave the choice open, while
    // "clipboard-off" stores a refusal.
    data::setClipboardAccessAllowed(state == u"clipboard-off"_s ? std::optional(false) : std::nullopt);
    data::setClipboardAutoCapture(false);
    auto* list = new SettingsView;
    auto stack = std::make_unique<SettingsStack>(list, u"Settings"_s);
    settle(*stack, size);
    // The names must be the object names that the settings list gives its sections, because the
    // widget found by them is used directly to work out the scroll position.
    const QString section = state == u"clipboard-off"_s ? u"privacySection"_s : u"wyvraSuggestsSection"_s;
    list->verticalScrollBar()->setValue(list->findChild<QWidget*>(section)->y() - 20);
    settle(*stack, size);
    return stack;
}

// The theme page with the stored theme selected.
std::unique_ptr<QWidget> makeThemePage(const QString& state, QSize size)
{
    // The state is itself the name of the stored theme, except for "outside", which stores "neon".
    WyvraDataService::setKeyboardTheme(state == u"classic"_s ? u"classic"_s : state == u"outside"_s ? u"neon"_s : state);
    return settingsPage(new KeyboardPage, u"Theme"_s, size);
}

// "Assistant Voice" with the stored gender and speed: auto at normal speed, male and fast (the
// reset shown), female and slow.
std::unique_ptr<QWidget> makeAssistantVoicePage(const QString& state, QSize size)
{
    const auto defaults = platform::Defaults::standard();
    const QString gender = state == u"male-fast"_s ? u"male"_s : state == u"female-slow"_s ? u"female"_s : u"auto"_s;
    // Gender and speed are both written for each state, so "auto" goes back to the middle values
    // even after one of the other two was pictured.
    defaults->setString(QString::fromLatin1(VoiceSpeaker::genderKey), gender);
    defaults->setDouble(QString::fromLatin1(VoiceSpeaker::rateKey),
                        state == u"male-fast"_s ? 0.62 : state == u"female-slow"_s ? 0.35 : 0.5);
    return settingsPage(new AssistantVoiceSettingsPage, AssistantVoiceSettingsPage::title(), size);
}

// The settings' voice section: microphone consent not asked, given, or refused; with the second
// voice engine its dictation language and cloud fallback.
std::unique_ptr<QWidget> makeVoiceSection(const QString& state, QSize size)
{
    // Consent has three values: none for "undecided", false for "refused" and true for the rest.
    // "second-engine" therefore counts as allowed, and the switch below is what sets it apart.
    SpeechService::storeConsent(state == u"undecided"_s ? std::nullopt : std::optional(state != u"refused"_s));
    WyvraDataService::setVoiceV2Enabled(state == u"second-engine"_s);
    auto* page = new ui::GroupedPage;
    // The section stands on a page of its own, without the rest of the settings list, so no
    // scrolling is needed to bring it into the picture.
    page->addSection(new VoiceSection(page->content()));
    return settingsPage(page, u"Voice Assistant"_s, size);
}

// The feedback form as typed, after a refusal, and its thanks; the contact address answers from a
// fake backend.
std::unique_ptr<QWidget> makeFeedbackPage(const QString& state, QSize size)
{
    static auto* backend = [] {
        auto* made = new FakeBackend; // kept for the process: never torn down after the application
        // Both replies are for the same path. A message with the word "again" is refused with 429,
        // and the text typed for "error" begins "Sending again"; the text of the other states
        // lacks the word and gets 201.
        made->on("POST", "/api/v1/contact").when([](const auto& r) { return r.body.contains("again"); }).reply(429, "{}");
        made->on("POST", "/api/v1/contact").reply(201, "{}");
        return made;
    }();
    // Has to last until submit() has had its answer, so it is declared at function level and not
    // inside the branch that sends.
    ScopedSetting backendUrl("WYVRA_BACKEND_URL", backend->baseUrl().toEncoded());
    auto* page = new FeedbackPage;
    if (state != u"empty"_s) {
        // "no-name" fills in the other two fields, so the missing name is the one thing that
        // differs from "filled".
        page->setName(state == u"no-name"_s ? QString() : u"Asha Rao"_s);
        page->setContact(u"asha@example.com"_s);
        page->setMessage(state == u"error"_s ? u"Sending again after a busy minute."_s
                                             : u"The theme cards look great. Could the keyboard learn my own words too?"_s);
    }
    auto view = settingsPage(page, u"Feedback"_s, size);
    // These two states show the form after an answer, so it is really sent. The answer changes
    // what the page shows, which is why the layout runs again after the wait.
    if (state == u"error"_s || state == u"thanks"_s) {
        page->submit();
        waitUntil([page] { return !page->isSubmitting(); });
        settle(*view, size);
    }
    return view;
}

std::unique_ptr<QWidget> makeAIModels(const QString& state, QSize size)
{
    // Kept for the process: the page refers to them while it lives.
    static auto* llm = new PictureLLM(LLMService::Dependencies{std::make_shared<PictureMemory>(8), {}, {}, {}});
    static auto* pictureImages = new PictureImages;
    // The service is kept between calls, so the selection is made anew for each state; otherwise
    // the choice from "engines" would remain.
    llm->setSelectedModel(state == u"engines"_s ? ModelChoice::gemma3_1B : ModelChoice::qwen25);
    for (const ModelChoice choice : {ModelChoice::qwen25, ModelChoice::llama32_3B}) {
        // The folder of a model stands for its being installed. "active" creates it empty for both
        // models, and other states remove it, since folders from an earlier picture are still on
        // disk.
        if (state == u"active"_s)
            QDir().mkpath(llm->modelFolder(choice));
        else
            QDir(llm->modelFolder(choice)).removeRecursively();
    }
    llm->setStatus(state == u"failed"_s ? u"Failed to load model: the file is damaged"_s
                   : state == u"engine-changed"_s ? u"Engine changed — click install to download"_s
                                                  : u"Idle"_s);
    auto* page = new AIModelsPage(*llm, state == u"image-creator"_s ? *pictureImages : ImageGenerationService::shared());
    auto view = settingsPage(page, AIModelsPage::title(), size);
    if (state == u"downloading"_s) {
        // The selected engine's tile as it shows a download under way.
        EngineTile tile = page->engineTile(ModelChoice::qwen25);
        // The numbers fit together: 340 of 920 MB is 0.37, and the remaining 580 MB at 6.4 MB a
        // second take about 91 seconds, hence roughly one minute. Change them together.
        tile.downloadProgress = 0.37;
        tile.downloadedMB = 340;
        tile.totalMB = 920;
        tile.speedMBps = 6.4;
        tile.eta = u"~1m left"_s;
        tile.isActive = false;
        page->tile(ModelChoice::qwen25)->setTile(tile);
        settle(*view, size);
    }
    return view;
}

// The backend's usage report of a period, served on 127.0.0.1 while the page loads it.
std::unique_ptr<QWidget> makeAIUsage(const QString& state, QSize size)
{
    static auto* backend = [] {
        auto* made = new FakeBackend; // kept for the process: never torn down after the application
        // The parts add up to the totals: 38 + 12 requests, the days' 6 + 11 + 19 + 14, and 47
        // text + 3 image all make 50, and 41250 + 8400 tokens make 49650. Three of the seven days
        // are left out, so the chart has gaps to deal with.
        const QByteArray week = R"({"range":{"from":"2025-03-01","to":"2025-03-07","days":7},
            "providers":[{"provider":"wyvra","requestsCount":38,"tokensCount":41250,"imageRequests":3},
                         {"provider":"groq","requestsCount":12,"tokensCount":8400}],
            "models":[{"provider":"groq","model":"llama-3.3-70b-versatile","requestsCount":12,"tokensCount":8400},
                      {"provider":"mistral","model":"mistral-small","requestsCount":2,"tokensCount":950}],
            "daily":[{"dayBucket":"2025-03-02","requestsCount":6,"tokensCount":1},{"dayBucket":"2025-03-03","requestsCount":11,"tokensCount":1},
                     {"dayBucket":"2025-03-05","requestsCount":19,"tokensCount":1},{"dayBucket":"2025-03-07","requestsCount":14,"tokensCount":1}],
            "totals":{"requests":50,"tokens":49650,"imageRequests":3,"imageTokens":1800,"textRequests":47,"textTokens":47850}})";
        // The same path is answered by its `range` parameter: "week" gets the full report and
        // "day" an empty one.
        made->on("GET", "/api/v1/usage/me/range").when([](const auto& r) { return r.queryItem(u"range"_s) == u"week"_s; }).reply(200, week);
        made->on("GET", "/api/v1/usage/me/range").when([](const auto& r) { return r.queryItem(u"range"_s) == u"day"_s; })
            .reply(200, R"({"range":{"from":"2025-03-07","to":"2025-03-07","days":1},"providers":[],"models":[],"daily":[]})");
        // Meant for a range that neither condition above accepts, such as the month; the delay of
        // 3600000 ms is one hour.
        made->on("GET", "/api/v1/usage/me/range").delay(3'600'000).reply(500, "{}"); // loading: no answer yet
        return made;
    }();
    // The last day of the served week, so the runs counted on the device and the backend's report
    // cover the same days whatever the real date is.
    auto clock = std::make_shared<ManualClock>(QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::UTC));
    auto previous = platform::Clock::install(clock);
    WyvraDataService::setCurrentUserId(u"1"_s);
    // The counter is shared by the process; runs recorded for an earlier picture would otherwise
    // be added to these.
    LocalAIUsageTracker::shared().reset();
    if (state == u"week"_s || state == u"failed"_s) {
        // Days before the 7th, kind of run, and number of runs. Together they make 14 language
        // model runs and 2 image runs.
        const QList<std::tuple<int, LocalAIUsageTracker::Kind, int>> runs{
            // Oldest first: the counter forgets days after the day it counts on.
            {4, LocalAIUsageTracker::Kind::llm, 3}, {3, LocalAIUsageTracker::Kind::image, 2},
            {1, LocalAIUsageTracker::Kind::llm, 7}, {0, LocalAIUsageTracker::Kind::llm, 4}};
        for (const auto& [daysAgo, kind, times] : runs) {
            // The counter takes its date from the clock, so the clock is moved before recording: 4
            // days ago becomes the 3rd of March. A value of 7 or more would give no valid date.
            clock->set(QDateTime(QDate(2025, 3, 7 - daysAgo), QTime(9, 0), Qt::UTC));
            for (int i = 0; i < times; ++i)
                LocalAIUsageTracker::shared().record(kind);
        }
        clock->set(QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::UTC));
    }
    // Optional so that "failed" can go without it, and declared out here so that the address lasts
    // until the page has loaded. Inside the `if` it would be gone before the request.
    std::optional<ScopedSetting> backendUrl;
    if (state != u"failed"_s)
        backendUrl.emplace("WYVRA_BACKEND_URL", backend->baseUrl().toEncoded());
    auto* page = new AIUtilisationView;
    auto view = settingsPage(page, AIUtilisationView::title(), size);
    if (state == u"week"_s)
        page->setRange(BackendClient::UsageRange::week);
    // The month has no quick answer on the fake backend, so the page stays in its loading state
    // while the picture is taken.
    if (state == u"loading"_s)
        page->setRange(BackendClient::UsageRange::month);
    // Leaves out "loading", whose answer is an hour away; waiting for it would defeat the state.
    if (state != u"loading"_s)
        waitUntil([page] { return !page->isLoading(); });
    settle(*view, size);
    // Comes after the last layout, so that dates shown on the page are worked out from the fixed
    // day.
    platform::Clock::install(previous);
    return view;
}

// The main window's content at a window size: the menu bar takes the top.
QSize windowContent(QSize window)
{
    // Measured once from a real menu bar with one menu in it, as the height depends on the style
    // and font. Needs a running QApplication at the first call. With a bar of 22 pixels, a window
    // of 1080 x 760 leaves 1080 x 738.
    static const int menuBar = [] {
        QMenuBar bar;
        bar.addMenu(u"File"_s);
        return bar.sizeHint().height();
    }();
    return window - QSize(0, menuBar);
}

} // namespace

// The list is made on the first call and kept. A new screen needs an entry here, with state names
// spelled exactly as its factory compares them: a factory mostly treats an unknown state as its
// plain look and reports nothing.
const QList<Screen>& screenCatalogue()
{
    // The main window's sizes on a screen with room to spare.
    const QSize windowDefault = windowContent(RootWindow::defaultSize);
    // The minimum is worked out for a given screen size; a fixed large one is passed so that the
    // result does not depend on the display of the machine.
    const QSize windowMinimum = windowContent(MacWindowSceneReader::mainWindowMinimumSize(QSize(3840, 2160)));
    const SheetFrame small = sheetFrame(false);
    // A tab's detail beside the sidebar at its first width.
    auto detail = [](QSize content) {
        // The sidebar's width may be fractional and is rounded up, so that the detail is not a
        // pixel too wide: 1080 with a sidebar of 220.5 leaves 859.
        return content - QSize(int(std::ceil(MacFlushShell::shownWidth(content.width(), 0))), 0);
    };
    const SheetFrame large = sheetFrame(true);
    // Stands outside the static list, so it runs on each call of this function and not just on the
    // first.
    installProfileRow();
    // The fields go by position: name, states, a size, the factory, a default and a minimum size,
    // and the object names of controls. Swapping two of the sizes still compiles, so their order
    // needs care.
    static const QList<Screen> screens = QList<Screen>{
        configPickerScreen(),
        chatHistoryScreen(),
        documentPickerScreen(),
        cameraScreen(windowDefault, windowMinimum),
        composerHelpersScreen(detail(windowDefault), detail(windowMinimum)),
        {u"login"_s,
         {u"phone"_s, u"phone-filled"_s, u"phone-loading"_s, u"phone-error"_s, u"passkey-available"_s,
          u"passkey-used-here"_s, u"code"_s, u"code-resend"_s, u"code-error"_s},
         QSize(1080, 760),
         makeLogin,
         windowDefault,
         windowMinimum,
         {u"countryButton"_s, u"phoneField"_s, u"sendCodeButton"_s, u"errorBanner"_s, u"googleButton"_s,
          u"facebookButton"_s, u"passkeyButton"_s, u"codeField"_s, u"verifyButton"_s, u"resendButton"_s,
          u"differentNumberButton"_s, u"termsLine"_s}},
        {u"country-picker"_s,
         {u"all"_s, u"search-in"_s, u"search-dial"_s},
         QSize(720, 560),
         makeCountryPicker,
         large.ideal,
         large.minimum,
         {u"doneButton"_s, u"countrySearch"_s, u"countryList"_s}},
        {u"splash"_s,
         {u"t0"_s, u"t200"_s, u"t450"_s, u"t700"_s, u"t1000"_s, u"t1200"_s},
         QSize(1080, 760),
         makeSplash,
         windowDefault,
         windowMinimum,
         {}},
        {u"setup-help"_s,
         {u"accessibility"_s, u"keyboard"_s},
         QSize(480, 760),
         makeSetupHelp,
         small.ideal,
         small.minimum,
         {u"doneButton"_s, u"openSettingsButton"_s, u"faqButton"_s, u"emailButton"_s}},
        {u"onboarding"_s,
         {u"off"_s, u"waiting"_s, u"on"_s, u"did-not-start"_s},
         QSize(1080, 760),
         makeOnboarding,
         windowDefault,
         windowMinimum,
         {u"enableButton"_s, u"didNotStartCaption"_s, u"accessibilitySettingsButton"_s, u"needHelpLink"_s,
          u"getStartedButton"_s}},
        {u"flow-session"_s,
         {u"idle"_s, u"listening"_s, u"listening-words"_s, u"finalizing"_s, u"starting"_s, u"delivered"_s, u"error"_s},
         QSize(480, 320),
         makeFlowSession,
         QSize(480, 320),
         QSize(360, FlowSessionCaptureView::sheetHeight),
         {u"leadingButton"_s, u"trailingButton"_s, u"statusTitle"_s}},
        {u"main-view"_s,
         {u"assistant"_s, u"no-chats"_s, u"docs"_s, u"settings"_s, u"hidden"_s, u"hidden-update-available"_s, u"drag"_s,
          u"update-available"_s, u"update-ready"_s, u"update-checking"_s, u"update-installing"_s, u"update-failed"_s},
         QSize(1080, 720),
         makeMainView,
         windowDefault,
         windowMinimum,
         {u"sidebarToggle"_s, u"SidebarUpdateControl"_s, u"newMenuButton"_s, u"accountRow"_s}},
        {u"rich-text-editor"_s,
         {u"formatted"_s, u"empty"_s, u"lists"_s, u"spelling"_s, u"suggestion"_s, u"markdown"_s},
         QSize(1080, 720),
         makeRichTextEditorScreen,
         windowDefault,
         windowMinimum,
         {u"richTextEditor"_s, u"textStyleButton"_s, u"boldButton"_s, u"suggestionApply"_s, u"suggestionDismiss"_s}},
        {u"library"_s,
         {u"docs"_s, u"docs-empty"_s, u"docs-filtered-none"_s, u"search"_s, u"search-none"_s, u"unfixed-notebook"_s,
          u"notice"_s, u"syncing"_s},
         QSize(860, 680),
         makeLibraryScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"searchField"_s, u"newDocumentButton"_s, u"filter_custom"_s, u"createDocumentButton"_s, u"segmentPicker"_s,
          u"dismissNoticeButton"_s}},
        {u"document-editor"_s,
         {u"new"_s, u"existing"_s, u"generating"_s, u"hint"_s, u"error"_s, u"replaced"_s, u"save-error"_s},
         QSize(860, 680),
         makeDocumentEditorScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"cancelButton"_s, u"saveButton"_s, u"exportButton"_s, u"titleField"_s, u"bodyEditor"_s, u"aiWriteButton"_s,
          u"aiSummarizeButton"_s, u"aiUndoButton"_s, u"saveError"_s, u"aiError"_s}},
        {u"notebook-editor"_s,
         {u"new"_s, u"typed"_s, u"drawing"_s, u"lined-ink"_s, u"replaced"_s, u"error"_s},
         QSize(860, 680),
         makeNotebookEditorScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"cancelButton"_s, u"saveButton"_s, u"exportButton"_s, u"drawSwitch"_s, u"paperStyleButton"_s, u"titleField"_s,
          u"aiWriteButton"_s, u"aiUndoButton"_s, u"aiError"_s, u"drawDoneButton"_s, u"penButton"_s, u"widthSlider"_s}},
        {u"notebook-list"_s,
         {u"rows"_s, u"empty"_s},
         QSize(860, 600),
         makeNotebookListScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"newNotebookButton"_s, u"deleteButton"_s}},
        {u"sketch-editor"_s,
         {u"new"_s, u"drawing"_s, u"ruler"_s},
         QSize(860, 680),
         makeSketchEditorScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"cancelButton"_s, u"saveButton"_s, u"exportButton"_s, u"titleField"_s, u"tool_pen"_s, u"rulerButton"_s,
          u"undoButton"_s, u"redoButton"_s, u"widthSlider"_s}},
        {u"sketch-grid"_s,
         {u"cards"_s, u"empty"_s},
         QSize(860, 600),
         makeSketchGridScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"newSketchButton"_s, u"deleteButton"_s}},
        {u"stickers"_s,
         {u"cards"_s, u"empty"_s},
         QSize(860, 600),
         makeStickersScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"createSticker"_s, u"createFirstSticker"_s, u"exportToWhatsApp"_s}},
        {u"sticker-creator"_s,
         {u"new"_s, u"generating"_s, u"processing"_s, u"ready"_s, u"captioned"_s, u"error"_s, u"upload"_s},
         QSize(900, 720),
         makeStickerCreatorScreen,
         large.ideal,
         large.minimum,
         {u"cancelButton"_s, u"saveButton"_s, u"modePicker"_s, u"promptField"_s, u"generateButton"_s, u"photoButton"_s,
          u"captionField"_s, u"nameField"_s, u"borderSwitch"_s, u"useOnDeviceModel"_s}},
        {u"integrations-hub"_s,
         {u"cards"_s},
         QSize(860, 600),
         makeIntegrationsHubScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"card_github"_s, u"card_linear"_s, u"card_jira"_s}},
        {u"search"_s,
         {u"hint"_s, u"results"_s, u"noResults"_s, u"error"_s},
         QSize(900, 720),
         makeSearchScreen,
         large.ideal,
         large.minimum,
         {u"searchField"_s, u"searchDone"_s}},
        {u"note-reader"_s,
         {u"default"_s},
         QSize(480, 380),
         makeNoteReaderScreen,
         small.ideal,
         small.minimum,
         {u"noteCopy"_s, u"noteReaderDone"_s}},
        {u"integration-connections"_s,
         {u"connected"_s, u"empty"_s, u"failed"_s},
         QSize(860, 600),
         makeIntegrationConnectionsScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"connectButton"_s, u"disconnectButton"_s, u"retryButton"_s}},
        {u"word-fix"_s,
         {u"default"_s},
         QSize(240, 56),
         makeWordFixPopover,
         QSize(240, 56),
         QSize(240, 56),
         {u"wordFixReplacement"_s, u"wordFixDismiss"_s}},
        {u"assistant"_s,
         assistantStates(),
         QSize(860, 680),
         makeAssistantScreen,
         detail(windowDefault),
         detail(windowMinimum),
         {u"inputText"_s, u"trailingButton"_s, u"attachButton"_s, u"sourceButton"_s, u"composerText"_s,
          u"composerSend"_s, u"newChatButton"_s, u"jumpToLatestButton"_s, u"editingBar"_s, u"viewerClose"_s,
          u"viewerSave"_s, u"downloadModelButton"_s, u"historyButton"_s, u"shareSelectionButton"_s, u"saveSelectionButton"_s}},
        {u"settings"_s,
         {u"list"_s, u"own-key"_s, u"own-key-stored"_s, u"key-failed"_s, u"switches-on"_s, u"bottom"_s, u"clearing"_s},
         QSize(860, 680),
         makeSettings,
         detail(windowDefault),
         detail(windowMinimum),
         {u"ownKeySwitch"_s, u"providerPicker"_s, u"modelPicker"_s, u"keyField"_s, u"validateButton"_s,
          u"replaceKeyButton"_s, u"aiMemorySwitch"_s, u"forgetEverythingButton"_s, u"webReadingSwitch"_s,
          u"refinePromptsSwitch"_s, u"themeRow"_s, u"keyboardLanguagesRow"_s, u"aiModelsRow"_s, u"integrationsRow"_s, u"aiUsageRow"_s, u"clearChatHistoryButton"_s,
          u"feedbackRow"_s, u"versionLine"_s}},
        {u"ai-models"_s,
         {u"engines"_s, u"active"_s, u"downloading"_s, u"failed"_s, u"engine-changed"_s, u"image-creator"_s},
         QSize(860, 680),
         makeAIModels,
         detail(windowDefault),
         detail(windowMinimum),
         {u"selectionMark"_s, u"preferLocalSwitch"_s, u"downloadButton"_s, u"removeButton"_s, u"cancelButton"_s,
          u"engineStatusRow"_s}},
        {u"ai-usage"_s,
         {u"week"_s, u"today-empty"_s, u"loading"_s, u"failed"_s},
         QSize(860, 680),
         makeAIUsage,
         detail(windowDefault),
         detail(windowMinimum),
         {u"rangePicker"_s, u"refreshButton"_s, u"callsTile"_s, u"tokensTile"_s, u"tryAgainButton"_s}},
        {u"wyvra-suggests"_s,
         {u"off"_s, u"not-reached"_s, u"waiting"_s, u"active"_s, u"clipboard-off"_s},
         QSize(860, 680),
         makeSystemWideSettings,
         detail(windowDefault),
         detail(windowMinimum),
         {u"wyvraSuggestsSwitch"_s, u"directSuggestsSwitch"_s, u"fillMyDetailsSwitch"_s, u"askAboutAPhotoSwitch"_s,
          u"openAccessibilitySettingsButton"_s, u"clipboardAccessSwitch"_s, u"clipboardAutoCaptureSwitch"_s,
          u"shareAIContentSwitch"_s}},
        {u"theme"_s,
         {u"classic"_s, u"midnight"_s, u"wyvra"_s, u"outside"_s},
         QSize(860, 680),
         makeThemePage,
         detail(windowDefault),
         detail(windowMinimum),
         {u"themeCard_classic"_s}},
        {u"assistant-voice"_s,
         {u"auto"_s, u"male-fast"_s, u"female-slow"_s},
         QSize(860, 680),
         makeAssistantVoicePage,
         detail(windowDefault),
         detail(windowMinimum),
         {u"gender_auto"_s, u"speedSlider"_s, u"previewButton"_s}},
        {u"settings-voice"_s,
         {u"undecided"_s, u"allowed"_s, u"refused"_s, u"second-engine"_s},
         QSize(860, 680),
         makeVoiceSection,
         detail(windowDefault),
         detail(windowMinimum),
         {u"voiceAssistantSwitch"_s, u"assistantVoiceRow"_s}},
        {u"feedback"_s,
         {u"empty"_s, u"filled"_s, u"no-name"_s, u"error"_s, u"thanks"_s},
         QSize(860, 680),
         makeFeedbackPage,
         detail(windowDefault),
         detail(windowMinimum),
         {u"nameField"_s, u"contactField"_s, u"messageEditor"_s, u"sendFeedbackButton"_s, u"thanksTitle"_s}},
        {u"profile"_s,
         {u"default"_s, u"loaded-phone"_s, u"picture"_s, u"errors"_s},
         QSize(860, 680),
         makeProfilePage,
         detail(windowDefault),
         detail(windowMinimum),
         {u"photoButton"_s, u"nameField"_s, u"emailField"_s, u"ageField"_s, u"genderPicker"_s, u"bioEditor"_s, u"saveButton"_s,
          u"userInformationRow"_s, u"shareInformationSwitch"_s, u"exportButton"_s, u"signedInDevicesRow"_s, u"passkeysRow"_s,
          u"logoutButton"_s, u"deleteAccountButton"_s}},
        {u"user-information"_s,
         {u"default"_s, u"filled"_s, u"saving-failed"_s},
         QSize(860, 680),
         makeUserInformationPage,
         detail(windowDefault),
         detail(windowMinimum),
         {u"occupationField"_s, u"interestsField"_s, u"relationshipPicker"_s, u"addFileButton"_s, u"offerSwitch"_s, u"tonePicker"_s,
          u"saveInformationButton"_s}},
        {u"passkeys"_s,
         {u"list"_s, u"loading"_s, u"load-error"_s, u"unavailable"_s, u"working"_s},
         QSize(860, 680),
         makePasskeysPage,
         detail(windowDefault),
         detail(windowMinimum),
         {u"addPasskeyButton"_s, u"optionsButton"_s, u"tryAgainButton"_s, u"loadingRow"_s}},
        {u"passkey-step-up"_s,
         {u"methods"_s, u"code"_s, u"error"_s, u"sign-in-again"_s},
         QSize(480, 380),
         makePasskeyStepUpSheet,
         small.ideal,
         small.minimum,
         {u"cancelButton"_s, u"passkeyMethod"_s, u"googleMethod"_s, u"codeMethod"_s, u"codeField"_s, u"confirmCode"_s}},
        {u"signed-in-devices"_s,
         {u"list"_s, u"loading"_s, u"load-error"_s, u"notice"_s},
         QSize(860, 680),
         makeSignedInDevicesPage,
         detail(windowDefault),
         detail(windowMinimum),
         {u"signOutButton"_s, u"signOutOthersButton"_s, u"tryAgainButton"_s, u"loadingRow"_s}},
        {u"keyboard-languages"_s,
         {u"settings"_s, u"settings-chosen"_s, u"editing"_s, u"card"_s, u"onboarding"_s, u"search"_s, u"no-match"_s},
         QSize(860, 680),
         makeKeyboardLanguages,
         detail(windowDefault),
         detail(windowMinimum),
         {u"saveLanguagesButton"_s, u"editLanguagesButton"_s, u"languageSearchField"_s, u"appLanguageRow"_s,
          u"primaryLanguagesButton"_s, u"skipLanguagesButton"_s}},
        {u"language-card"_s,
         {u"card"_s},
         QSize(640, 180),
         makeLanguageCard,
         QSize(640, 180),
         QSize(360, 200),
         {u"chooseLanguagesButton"_s, u"dismissCardButton"_s}},
        {u"passkey-offer"_s,
         {u"offer"_s, u"working"_s, u"failed"_s, u"added"_s},
         QSize(760, 200),
         makePasskeyOfferCard,
         QSize(760, 200),
         QSize(420, 220),
         {u"turnOnButton"_s, u"notNowButton"_s, u"doneButton"_s}},
        {u"update-sheet"_s,
         {u"available"_s, u"available-no-notes"_s, u"downloading"_s, u"downloading-unknown"_s, u"verifying"_s, u"ready"_s,
          u"waiting"_s, u"installing"_s, u"failed"_s, u"idle"_s},
         small.ideal.expandedTo(QSize(500, 440)),
         makeUpdateSheet,
         QSize(500, 440),
         QSize(460, 380),
         {u"downloadButton"_s, u"installButton"_s, u"tryAgainButton"_s, u"cancelUpdateButton"_s, u"closeButton"_s,
          u"skipButton"_s}},
        {u"update-settings"_s,
         {u"idle"_s, u"up-to-date"_s, u"available"_s, u"downloading"_s, u"downloading-unknown"_s, u"verifying"_s,
          u"ready"_s, u"waiting"_s, u"installing"_s, u"failed"_s, u"auto-off"_s},
         QSize(860, 680),
         makeUpdateSettings,
         detail(windowDefault),
         detail(windowMinimum),
         {u"autoInstallSwitch"_s, u"checkForUpdatesButton"_s, u"downloadUpdateButton"_s, u"installButton"_s,
          u"cancelUpdateButton"_s}},
        {u"image-studio"_s,
         {u"results"_s, u"empty"_s, u"generating"_s, u"error"_s, u"references"_s, u"refined-open"_s, u"gallery"_s,
          u"gallery-empty"_s, u"folder"_s},
         QSize(860, 680),
         makeImageStudio,
         detail(windowDefault),
         detail(windowMinimum),
         {u"imageHistory"_s, u"studioStickers"_s, u"newImageSession"_s, u"createSegment"_s, u"gallerySegment"_s, u"promptField"_s,
          u"generateImage"_s, u"attachMenu"_s, u"imageShape"_s, u"saveImage"_s, u"shareImage"_s, u"makeSticker"_s,
          u"editPrompt"_s, u"removeReference"_s, u"folderBack"_s}},
        {u"image-viewer"_s,
         {u"image"_s, u"expanded"_s, u"zoomed"_s, u"toast"_s},
         QSize(1080, 720),
         makeImageViewer,
         windowDefault,
         windowMinimum,
         {u"viewerClose"_s, u"viewerSave"_s, u"viewerShare"_s, u"viewerSticker"_s, u"viewerDelete"_s, u"viewerPromptToggle"_s}},
        {u"image-history"_s,
         {u"list"_s, u"empty"_s},
         small.ideal,
         makeImageHistory,
         small.ideal,
         small.minimum,
         {u"historyDone"_s, u"historyRow"_s}},
        {u"join-session"_s,
         {u"preview"_s, u"loading"_s, u"member"_s, u"full"_s, u"joining"_s, u"join-failed"_s, u"failed"_s},
         small.ideal,
         makeJoinSession,
         small.ideal,
         small.minimum,
         {u"notNowButton"_s, u"joinButton"_s, u"openChatButton"_s, u"tryAgainButton"_s}},
        {u"session-members"_s,
         {u"owner"_s, u"member"_s, u"empty"_s},
         small.ideal,
         makeSessionMembers,
         small.ideal,
         small.minimum,
         {u"doneButton"_s, u"removeMemberButton"_s, u"leaveButton"_s}},
        {u"shared-content"_s,
         {u"note"_s, u"document"_s, u"loading"_s, u"saving"_s, u"saved"_s, u"save-failed"_s, u"load-failed"_s},
         windowDefault,
         makeSharedContent,
         windowDefault,
         windowMinimum,
         {u"closeButton"_s, u"saveButton"_s, u"notNowButton"_s, u"doneButton"_s, u"tryAgainButton"_s}},
        {u"update-window"_s,
         {u"installing"_s, u"updated"_s, u"failed"_s, u"rejected"_s},
         QSize(1080, 720),
         makeUpdateWindow,
         windowDefault,
         windowMinimum,
         {u"installingOverlay"_s, u"bannerClose"_s, u"bannerTryAgain"_s}},
    } + githubScreens();
    // A reference to a static list, so pointers into it stay valid until the process ends.
    return screens;
}

// Gives no value when the control is in sight whole or can be scrolled there, and otherwise the
// reason as text. It goes by geometry alone, so a hidden control or one covered by a sibling is
// not noticed. The view must be laid out before the call.
std::optional<QString> whyOutOfReach(const QWidget& view, const QWidget& control)
{
    // Up from the control: each parent must hold it whole, except a scroll area's viewport, past
    // which a scroll bar on screen brings it into sight; from there the viewport stands for it.
    const QWidget* subject = &control;
    // `parent` climbs one level per round, while `subject` changes only at a scroll area. The same
    // rectangle is thus tested against one ancestor after another until the view is reached;
    // running out of parents means the control is not in the view.
    for (const QWidget* parent = control.parentWidget(); subject != &view; parent = parent->parentWidget()) {
        if (!parent)
            return u"not inside the view"_s;
        // The position is worked out in the ancestor's own coordinates: a control at y 30 in a
        // panel that sits at y 100 is tested at y 130 one level up.
        const QRect inParent(subject->mapTo(parent, QPoint(0, 0)), subject->size());
        if (parent->rect().contains(inParent)) {
            if (parent == &view)
                return std::nullopt;
            continue;
        }
        const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        // A scroll area's direct child is its viewport, and only there can scrolling help.
        // Elsewhere the control is cut off: at y 480 with height 40 in a parent 480 tall, the text
        // says "519 of 480 tall", as bottom() is the last row inside.
        if (!area || area->viewport() != parent)
            return u"cut off by %1 (%2 of %3 tall)"_s.arg(parent->objectName().isEmpty() ? QString::fromLatin1(parent->metaObject()->className()) : parent->objectName())
                .arg(inParent.bottom()).arg(parent->height());
        const QScrollBar* bar = area->verticalScrollBar();
        // A maximum of 0 means there is nothing to scroll, and a bar that is not shown does not
        // tell the user that there is more.
        if (!bar->isVisible() || bar->maximum() <= 0)
            return u"past the edge of a scroll area without a scroll bar"_s;
        // Such a control cannot be seen whole at any scroll position, for example one of 700
        // pixels in a viewport of 600.
        if (subject->height() > parent->height())
            return u"taller than its scroll area"_s;
        subject = parent;
        if (parent == &view)
            return std::nullopt;
    }
    // Reached when the control is the view itself, in which case the loop does not run.
    return std::nullopt;
}

// The name must match exactly, including case; an unknown name gives null. The pointer leads into
// the static catalogue, so the caller must not delete it. The first call also builds the
// catalogue.
const Screen* findScreen(const QString& name)
{
    for (const auto& screen : screenCatalogue()) {
        if (screen.name == name)
            return &screen;
    }
    return nullptr;
}

QImage grabScreen(QWidget& view)
{
    // A size change travels up one parent per pass of posted layout requests, so one pass can
    // leave a widget drawn at its old height.
    for (int pass = 0; pass < 8; ++pass) {
        // With no receiver named, the layout requests of all widgets are delivered. Eight rounds
        // carry a change of size up through eight levels of parents; a deeper nesting would need
        // more.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    // grab() paints the widget and its children into a pixmap, so other windows on the screen do
    // not get into the picture.
    return view.grab().toImage();
}

} // namespace wyvra::testing
