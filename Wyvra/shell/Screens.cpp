/*
 * Fills the table of view factories from which the root window and the main view make their
 * screens. placeholders() puts a plain titled widget in each slot; shared() starts from that table
 * once per process and puts the built views over it. The same first call also sets hooks that live
 * in other modules (assistant, library, settings, stickers, search, integrations), so code relying
 * on them must run after it. The factories run later, when a screen is needed, and a view reports
 * back through the callbacks it was given or through process-wide services, flags and
 * notifications.
 */
#include "Wyvra/shell/Screens.h"

#include "Wyvra/assistant/AIAssistantTabView.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/AttachmentPickers.h"
#include "Wyvra/assistant/AssistantSubviews.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/LoginView.h"
#include "Wyvra/documents/LibrarySlots.h"
#include "Wyvra/github/GithubReviewWindow.h"
#include "Wyvra/imagestudio/ImageStudioView.h"
#include "Wyvra/imagestudio/StudioStickers.h"
#include "Wyvra/integrations/IntegrationsHubPage.h"
#include "Wyvra/integrations/SearchView.h"
#include "Wyvra/documents/LibraryView.h"
#include "Wyvra/notebookeditor/NoteEditorView.h"
#include "Wyvra/notebookeditor/NotesSegmentView.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/sketcheditor/SketchEditorView.h"
#include "Wyvra/sketcheditor/SketchSegmentView.h"
#include "Wyvra/profile/ProfileSummaryRow.h"
#include "Wyvra/settings/AIModelsPage.h"
#include "Wyvra/settings/AssistantVoiceSettingsPage.h"
#include "Wyvra/settings/SettingsSlots.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/settings/SettingsView.h"
#include "Wyvra/settings/SystemWideWritingSection.h"
#include "Wyvra/settings/VoiceSection.h"
#include "Wyvra/shell/FlowSessionCaptureView.h"
#include "Wyvra/shell/KeyboardSetupHelpView.h"
#include "Wyvra/shell/MacOnboardingView.h"
#include "Wyvra/shell/MainView.h"
#include "Wyvra/shell/OnboardingFlag.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/SplashView.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/sharing/SharedContentView.h"
#include "Wyvra/sharing/SharedSessionView.h"
#include "Wyvra/shell/WritingHelperKeeper.h"
#include "Wyvra/stickers/StickerCreatorSheet.h"
#include "Wyvra/stickers/StickersView.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceSessionManager.h"
#include "platform/notify/NotificationCenter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace wyvra {

namespace {

// A screen that is not built yet: its title, a sentence that says so, and a button where the
// screen would close itself.
QWidget* placeholder(QWidget* parent, const QString& title, Screens::Done done = {}, const QString& doneTitle = {})
{
    auto* screen = new QWidget(parent);
    screen->setObjectName(QStringLiteral("placeholder"));
    // The root window stacks its layers with all of them visible, and a plain child widget paints
    // no background of its own, so without this the layer below would show through a splash or
    // cover.
    screen->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(screen);
    // This stretch and the one at the end share the spare height, which keeps the text and the
    // button centred vertically.
    layout->addStretch();
    auto* label = new QLabel(title, screen);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    // Scales the style's own size rather than setting a fixed one: a 10 pt label font becomes 16
    // pt.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    label->setFont(font);
    layout->addWidget(label);
    // A screen that shows only its name looks broken: say why there is nothing more.
    auto* notYet = new QLabel(QCoreApplication::translate("Screens", "This part of Wyvra is not in this version yet."), screen);
    notYet->setObjectName(QStringLiteral("notBuiltYet"));
    notYet->setAlignment(Qt::AlignCenter);
    notYet->setWordWrap(true);
    layout->addWidget(notYet);
    // An empty function counts as false, so screens made without a callback get no button and
    // doneTitle is ignored.
    if (done) {
        auto* button = new QPushButton(doneTitle, screen);
        // The lambda keeps its own copy of done, as the parameter is gone by the time of a click.
        // With screen as the context, the connection ends with the screen.
        QObject::connect(button, &QPushButton::clicked, screen, [done] { done(); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return screen;
}

} // namespace

// The table is returned by value, so swapping a slot in it leaves the one held by shared() as it
// was.
Screens Screens::placeholders()
{
    Screens screens;
    screens.splash = [](QWidget* parent, Done finished) {
        auto* screen = placeholder(parent, QCoreApplication::translate("Screens", "Wyvra"));
        // Finishing waits for the event loop because the root window stores the splash only once
        // this factory has returned; a call made in here would find no splash to take down. If the
        // screen is destroyed first, the timer does not fire.
        QTimer::singleShot(0, screen, [finished] { finished(); });
        return screen;
    };
    screens.login = [](QWidget* parent) { return placeholder(parent, QCoreApplication::translate("Screens", "Sign in")); };
    screens.onboarding = [](QWidget* parent) {
        return placeholder(parent, QCoreApplication::translate("Screens", "Welcome to Wyvra"));
    };
    screens.mainView = [](QWidget* parent) { return placeholder(parent, QCoreApplication::translate("Screens", "Wyvra")); };
    screens.flowSession = [](QWidget* parent, Done close) {
        return placeholder(parent, QCoreApplication::translate("Screens", "Dictation"), close,
                           QCoreApplication::translate("Screens", "Done"));
    };
    // The token is ignored, so the text is the same for each link. The button's dismiss tells the
    // app that the cover is done; the widget does not remove itself.
    screens.sharedContent = [](QWidget* parent, const ShareLinkToken&, Done dismiss) {
        return placeholder(parent, QCoreApplication::translate("Screens", "Shared with you"), dismiss,
                           QCoreApplication::translate("Screens", "Close"));
    };
    screens.sessionInvite = [](QWidget* parent, const ShareLinkToken&, Done dismiss) {
        return placeholder(parent, QCoreApplication::translate("Screens", "Chat invitation"), dismiss,
                           QCoreApplication::translate("Screens", "Close"));
    };
    screens.githubReview = [](QWidget* parent, const std::optional<QString>&) {
        return placeholder(parent, QCoreApplication::translate("Screens", "GitHub Review"));
    };
    screens.assistantTab = [](QWidget* parent) {
        return placeholder(parent, QCoreApplication::translate("Screens", "Wyvra AI"));
    };
    // Docs leaves the switch and shares the final return, so the lambda returns a widget on every
    // path.
    screens.library = [](QWidget* parent, LibrarySegment segment) {
        switch (segment) {
        case LibrarySegment::notes:
            return placeholder(parent, QCoreApplication::translate("Screens", "Notebook"));
        case LibrarySegment::sketch:
            return placeholder(parent, QCoreApplication::translate("Screens", "Sketches"));
        case LibrarySegment::docs:
            break;
        }
        return placeholder(parent, QCoreApplication::translate("Screens", "Docs"));
    };
    screens.imageStudio = [](QWidget* parent) { return placeholder(parent, QCoreApplication::translate("Screens", "Studio")); };
    screens.settings = [](QWidget* parent) { return placeholder(parent, QCoreApplication::translate("Screens", "Settings")); };
    screens.stickers = [](QWidget* parent) { return placeholder(parent, QCoreApplication::translate("Screens", "Stickers")); };
    return screens;
}

// The table is built on the first call, and later calls return the same object. That first call
// overwrites whatever the hooks set below held before. The reference is mutable: a slot changed
// through it is changed for the whole process.
Screens& Screens::shared()
{
    // The built views replace their slot here.
    static Screens screens = [] {
        // Starting from the placeholders keeps every slot callable even if its assignment below is
        // removed; calling an empty std::function throws.
        Screens built = placeholders();
        AssistantSubviews::install();
        built.githubReview = [](QWidget* parent, const std::optional<QString>& runId) {
            return new GithubReviewWindowView(runId, parent);
        };
        // The models page is shown here in a sheet over the anchor, within a settings stack of its
        // own. The title is given twice, once to the stack and once to the sheet.
        AssistantSlots::shared().modelsPage = [](AIAssistantTab&, QWidget* anchor) {
            Sheet::present(anchor, new SettingsStack(new AIModelsPage, AIModelsPage::title()), true, AIModelsPage::title());
        };
        AssistantSlots::shared().voiceSettings = [](AIAssistantTab&, QWidget* anchor) {
            const QString title = AssistantVoiceSettingsPage::title();
            Sheet::present(anchor, new SettingsStack(new AssistantVoiceSettingsPage, title), true, title);
        };
        LibrarySlots::notebooks = [](QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent) {
            return new NotesSegmentView(std::move(documents), std::move(onUpdate), parent);
        };
        // No parent is passed to the editor, so the caller has to place it or otherwise take
        // ownership. The optional entry is handed on as it is, empty or not.
        LibrarySlots::notebookEditor = [](const std::optional<DocumentEntry>& entry, std::function<void()> leave) {
            return new NoteEditorView(entry, LLMService::shared(), std::move(leave));
        };
        LibrarySlots::sketches = [](QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent) {
            return new SketchSegmentView(std::move(documents), std::move(onUpdate), parent);
        };
        LibrarySlots::sketchEditor = [](const std::optional<DocumentEntry>& entry, std::function<void()> leave) {
            return new SketchEditorView(entry, LLMService::shared(), std::move(leave));
        };
        SettingsSlots::shared().profileRow = [](QWidget* parent) { return new ProfileSummaryRow(parent); };
        SettingsSlots::shared().voice = [](QWidget* parent) { return new VoiceSection(parent); };
        // The section reaches the writing helper only through this environment. Its enable action
        // is the same call that the onboarding makes further down.
        SettingsSlots::shared().wyvraSuggests = [](QWidget* parent) {
            SystemWideWritingSection::Environment environment;
            environment.enable = [] { WritingHelperKeeper::enableWyvraSuggests(); };
            environment.helpLink = [](QWidget* owner) -> QWidget* {
                return new NeedHelpLink(KeyboardSetupHelpView::Topic::macAccessibility, owner);
            };
            return new SystemWideWritingSection(std::move(environment), parent);
        };
        // Screens::shared() is called when the factory runs, not while the table is being built:
        // entering it again during its own initialization is undefined behaviour. Capturing built
        // instead would refer to a local that is gone after the return.
        built.mainView = [](QWidget* parent) { return new MainView(Screens::shared(), parent); };
        built.settings = [](QWidget* parent) {
            return new SettingsStack(new SettingsView, QCoreApplication::translate("Screens", "Settings"), parent);
        };
        built.assistantTab = [](QWidget* parent) {
            AIAssistantTabView::Environment environment;
            // A function rather than a string, so the name is read from the auth service each time
            // it is asked for.
            environment.displayName = [] { return AuthService::shared().displayName(); };
            return new AIAssistantTabView(std::move(environment), parent);
        };
        built.splash = [](QWidget* parent, Done finished) { return new SplashView(std::move(finished), parent); };
        // The token refers to a local of the root window's updateCover, so it must not be captured
        // by anything that outlives this call; only its id is passed on.
        built.sharedContent = [](QWidget* parent, const ShareLinkToken& token, Done dismiss) {
            // A saved note arrives with the notes, a saved document with the library's sync.
            auto refresh = [](QString kind) -> QCoro::Task<void> {
                // kind is a by-value parameter and the lambda captures nothing, so the coroutine
                // frame holds all it needs while suspended; a captured value would vanish with the
                // lambda object. Anything but exactly "note", an empty kind included, takes the
                // library branch.
                if (kind == u"note")
                    co_await NotesService::shared().fetchRemote();
                else
                    co_await LibrarySyncService::shared().syncOnLaunch();
            };
            return new SharedContentView(token.id, std::move(dismiss), std::move(refresh), parent);
        };
        built.sessionInvite = [](QWidget* parent, const ShareLinkToken& token, Done dismiss) {
            // The assistant finds the chat when the notification comes or when it next appears.
            auto handOver = [](qint64 sessionId) {
                // The id is stored at once, so an assistant that appears before the timer fires
                // can already find it. For session 42, the pending id is 42 immediately and the
                // notification carrying 42 follows 450 ms later.
                AIAssistantTab::pendingSharedSessionId = sessionId;
                // The context is qApp because the invitation view may be destroyed within the
                // delay, and a timer bound to it would then never post.
                QTimer::singleShot(std::chrono::milliseconds(450), qApp, [sessionId] {
                    Notifications::post(Notifications::wyvraOpenChatSession, QVariant::fromValue(sessionId));
                });
            };
            return new SessionInviteFlowView(token.id, std::move(dismiss), std::move(handOver), parent);
        };
        // Segments are matched by name rather than cast, so the two enums need not list them in
        // the same order.
        built.library = [](QWidget* parent, LibrarySegment segment) {
            switch (segment) {
            case LibrarySegment::notes:
                return new LibraryView(LibraryView::Segment::notes, parent);
            case LibrarySegment::sketch:
                return new LibraryView(LibraryView::Segment::sketch, parent);
            case LibrarySegment::docs:
                break;
            }
            return new LibraryView(LibraryView::Segment::docs, parent);
        };
        built.login = [](QWidget* parent) { return new LoginView(parent); };
        built.imageStudio = [](QWidget* parent) {
            // The studio takes its reference photos with the assistant's camera.
            ImageStudioView::setCamera({&AttachmentPickers::cameraAvailable, &AttachmentPickers::capturePhoto});
            return new ImageStudioView(parent);
        };
        // The main view's tab and the studio use the same view class and differ only in this flag:
        // false here, true for the studio.
        built.stickers = [](QWidget* parent) { return new StickersView(false, parent); };
        StudioStickers::stickersView = [](QWidget* parent) { return new StickersView(true, parent); };
        SearchView::openLibraryDocument = [](const QUuid& id) {
            // The notification carries no id, so the id must be stored before it is posted; a
            // listener running during the post would otherwise read the earlier value.
            LibraryView::pendingOpenDocumentID = id;
            platform::NotificationCenter::shared().post(QString::fromLatin1(LibraryView::wyvraOpenLibraryDocument));
        };
        IntegrationsHubPage::push = [](QWidget* from, QWidget* page, const QString& title) {
            SettingsStack::pushFrom(from, page, title);
        };
        // The page is made without a parent, so the caller must take ownership of it.
        IntegrationsService::makeConnectionsPage = [](const QString& provider) { return new IntegrationConnectionsPage(provider); };
        StickerCreatorSheet::openModelsPage = [](QWidget* anchor) {
            Sheet::present(anchor, new SettingsStack(new AIModelsPage, AIModelsPage::title()), true, AIModelsPage::title());
        };
        built.onboarding = [](QWidget* parent) {
            MacOnboardingView::Actions actions;
            actions.enableWyvraSuggests = [] { WritingHelperKeeper::enableWyvraSuggests(); };
            actions.requestSpeechAuthorization = [] {
                // The handler is bound to qApp rather than to the onboarding view, which may be
                // gone before the user answers.
                QCoro::connect(SpeechService::shared().requestAuthorization(), qApp, [](bool) {}); // the answer is not needed
            };
            // This factory gets no done callback: finishing only sets the flag. The root window
            // replaces the screen when updateBaseLayer finds the onboarding completed.
            actions.completeOnboarding = [] { OnboardingFlag::shared().set(true); };
            return new MacOnboardingView(std::move(actions), parent);
        };
        // close does not close the sheet itself: it tells the app, and the root window closes the
        // dialog once showFlowSession turns false. The dialog's finished signal reports to the app
        // as well, so one closing can be reported twice.
        built.flowSession = [](QWidget* parent, Done close) {
            FlowSessionCaptureView::Voice voice;
            voice.stop = [] { VoiceSessionManager::shared().stopEngine(true); };
            voice.armAndStart = [] { VoiceSessionManager::shared().onMain(); };
            voice.beginIntentSession = [] { VoiceSessionManager::shared().beginIntentSession(); };
            return new FlowSessionCaptureView(std::move(voice), std::move(close), parent);
        };
        return built;
    }();
    return screens;
}

} // namespace wyvra
