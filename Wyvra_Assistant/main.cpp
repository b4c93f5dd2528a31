/*
 * Builds the helper process and runs its event loop. One set of shared objects (state, field
 * access, clipboard, clock) is passed to the checks, the selection actions and the launcher pill,
 * which install themselves into a common hooks object; the engine is made from those hooks and
 * then attached back to each of them. The delegate takes over once the loop runs and starts or
 * stops the engine. Panels exist only when the x11 flag is true. After the loop ends, the process
 * id is cleared and the change announced.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/AIClient.h"
#include "Wyvra_Assistant/DesktopParts.h"
#include "Wyvra_Assistant/FloatingPanels.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/LauncherPill.h"
#include "Wyvra_Assistant/PanelAppearance.h"
#include "Wyvra_Assistant/PillButtons.h"
#include "Wyvra_Assistant/SelectionActionBar.h"
#include "Wyvra_Assistant/SelectionActions.h"
#include "Wyvra_Assistant/SpellingChecks.h"
#include "Wyvra_Assistant/SuggestionBubblePanel.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "Wyvra_Assistant/WritingChecks.h"
#include "Wyvra_Assistant/WritingHelperAppDelegate.h"
#include "platform/accessibility/ActiveWindow.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/AppIdentity.h"
#include "platform/instance/SingleInstance.h"
#include "platform/log/Log.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/process/TerminationSignals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStyleHints>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// A pace the tests and the benchmark set (seconds, more than zero); unset otherwise.
std::optional<double> seconds(const char* variable)
{
    // An unset variable reads as an empty string, which fails to parse, so it gives nothing.
    // "0.25" gives 0.25; "0", "-1" and "abc" give nothing.
    bool ok = false;
    const double value = qEnvironmentVariable(variable).toDouble(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    platform::AppIdentity::setBundleId(QString::fromLatin1(platform::AppIdentity::assistantId));
    // Started without a display (a text console, a test): it still reports and reads fields.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Comes after the platform variable is set, because QApplication picks its platform plugin
    // while it is constructed.
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Wyvra Assistant"_s);
    // No window of its own: the panels come and go, the process stays.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::quitOnTerminationSignals();

    // A second start is Wyvra asking the running helper to read its switch again.
    const QString serviceName = platform::SingleInstance::serviceName(u"com.orvane.wyvra.Assistant"_s);
    auto instance = platform::SingleInstance::claim(serviceName);
    // Leaves only when the running helper took the message. If the claim and the handover both
    // fail, this process carries on with a null instance, which is why it is tested again before
    // connecting to it.
    if (!instance && platform::SingleInstance::handOver(serviceName, {}))
        return 0;

    auto suite = platform::Defaults::openSuite(QString::fromLatin1(WyvraDataService::appGroupID));
    // Not fatal: the null suite is still passed on to the shared state.
    if (!suite)
        log::error(log::core(), u"[WyvraAssistant] the app group cannot be opened"_s);
    assistant::HelperSharedState shared(suite, platform::Defaults::standard(), &assistant::askDirectSuggestsConsent,
                                        &assistant::HelperSharedState::readSharedToken);

    // Decides every panel below: when false, the factories are null or empty and no launcher is
    // made.
    const bool x11 = platform::ActiveWindow::isX11Session() && assistant::canShowWindows();
    if (!x11)
        log::info(log::core(), u"[WyvraAssistant] not an X11 session: fields are read, but no panel can be placed beside "
                               "them, so the underlines, the fix popover and the fill chips are off"_s);

    // trust and ax are built on reader, so it is declared before them and destroyed after them.
    assistant::BusReader reader;
    assistant::BusTrust trust(reader);
    assistant::AXElementHelpers ax(reader, QCoreApplication::applicationPid());
    // Filled by position, so the order must match the fields of EngineParts.
    assistant::EngineParts parts{shared,
                                 ax,
                                 assistant::Scheduler::main(),
                                 trust,
                                 x11 ? std::function(&assistant::makeFillChipsPanel) : nullptr,
                                 assistant::backendProfileFetch(),
                                 [] { return false; },
                                 seconds("WYVRA_ASSISTANT_TICK_SECONDS"),
                                 seconds("WYVRA_ASSISTANT_IDLE_TICK_SECONDS")};
    // Asks shared on each call instead of keeping a token; captured by reference, so shared has to
    // outlive the requests.
    assistant::AIClient::setTokenReader([&shared] { return shared.authToken(); });
    // The checks, their underlines and popover, and the writes of a chosen fix. Without X11 the
    // panels cannot be placed beside other programs' words, so nothing is shown.
    QElapsedTimer clock;
    clock.start();
    // Seconds since the clock started, from a monotonic timer: 1,500,000,000 ns gives 1.5. The
    // field writer and the checks get the same clock, so their times can be compared.
    const auto now = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
    assistant::DesktopClipboard clipboard;
    assistant::DesktopKeys keys;
    // The panels in the desktop's light or dark.
    if (x11)
        assistant::PanelAppearance::followDesktop();
    assistant::PanelFactory panels = x11 ? assistant::desktopPanels() : assistant::PanelFactory{};
    // Has to happen before panels is handed to the checks below.
    if (x11)
        assistant::addSuggestionBubble(panels);
    auto checks = assistant::WritingChecks::make({
        ax,
        assistant::Scheduler::main(),
        assistant::SpellDictionary::installed(),
        [] {
            // If the resource cannot be opened the word set is empty, and the checks are still
            // made.
            QFile file(u":/assistant/HinglishWords.txt"_s);
            return file.open(QIODevice::ReadOnly) ? assistant::parseHinglishWords(QString::fromUtf8(file.readAll())) : QSet<QString>();
        },
        assistant::FieldWriter::make({ax, assistant::Scheduler::main(), clipboard, keys, now}),
        clipboard,
        panels,
        now,
        QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0,
        [](const QString& type, const QString& prompt, bool personal, assistant::AIClient::TextCompletion done) {
            // The empty list stands where the launcher's requests pass their ids.
            assistant::AIClient::complete(type, prompt, personal, {}, std::move(done));
        },
    });
    // Actions on a selection in another program, with their bar under it and their result bubble.
    auto selection = assistant::SelectionActions::make({
        ax,
        checks,
        x11 ? std::function([]() -> std::shared_ptr<assistant::SelectionBar> { return assistant::SelectionActionBar::make(); }) : nullptr,
        &assistant::SelectionActions::randomBoundary,
    });
    // Weak, because selection was itself given checks: strong pointers both ways could keep the
    // two alive for good. Once selection is gone this answers false.
    checks->resultBubbleVisible = [weak = std::weak_ptr(selection)] {
        auto actions = weak.lock();
        return actions && actions->resultBubble() && actions->resultBubble()->isVisible();
    };
    checks->closeResultBubble = [weak = std::weak_ptr(selection)] {
        if (auto actions = weak.lock())
            actions->dismissResultBubble();
    };
    assistant::EngineHooks hooks;
    // The installs fill one hooks object, so they must all be done before it is moved into the
    // engine.
    checks->install(hooks);
    selection->install(hooks);
    // The click watcher needs the engine, but the engine is made from the hooks the watcher goes
    // into. This slot breaks the circle: it starts empty, and is filled right after the engine is
    // made. Until then lock() gives null and a click wakes nothing.
    auto engineSlot = std::make_shared<std::weak_ptr<assistant::WritingCheckEngine>>();
    if (x11)
        assistant::watchGlobalClicks(hooks, checks, [engineSlot] {
            if (auto engine = engineSlot->lock())
                engine->wake();
        });
    hooks.prefetchProvider = &assistant::AIClient::prefetchProvider;
    // The launcher pill and its attachments: a panel of ours placed on the field's screen.
    std::shared_ptr<assistant::LauncherPill> launcher;
    if (x11) {
        launcher = assistant::LauncherPill::make({
            ax,
            shared,
            [](const QString& message) { assistant::ToastPanel::show(message); },
            [](const QString& type, const QString& prompt, bool personal, QList<int> ids, assistant::AIClient::TextCompletion done) {
                assistant::AIClient::complete(type, prompt, personal, std::move(ids), std::move(done));
            },
            assistant::desktopAttachMenu(),
            assistant::desktopFileChooser(),
            // The pill stays for a bar over a selection it could write to.
            [weak = std::weak_ptr(selection)] {
                // Each step guards the next: a visible bar over a read-only selection gives false,
                // and so does having no bar or no selection.
                auto actions = weak.lock();
                return actions && actions->actionBar() && actions->actionBar()->isVisible() && actions->selection()
                       && actions->selection()->writable;
            },
            [weak = std::weak_ptr(selection)] {
                if (auto actions = weak.lock())
                    actions->dismissResultBubble();
            },
        });
        launcher->install(hooks);
    }
    // parts and hooks are moved from here and must not be used afterwards.
    auto engine = assistant::WritingCheckEngine::make(std::move(parts), std::move(hooks));
    *engineSlot = engine;
    // The second half of the wiring: these were made before the engine existed, so they get it
    // now, before the event loop can start it.
    checks->attach(engine);
    selection->attach(engine);
    if (launcher)
        launcher->attach(engine, checks);

    // The terminate callback queues the quit, so the delegate's quit() returns before the event
    // loop ends.
    auto delegate = assistant::WritingHelperAppDelegate::make({
        shared,
        engine,
        assistant::Scheduler::main(),
        QCoreApplication::applicationPid(),
        QCoreApplication::applicationFilePath(),
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); },
        [](std::function<void()> toggled) {
            platform::NotifyCenter::shared().observe(QString::fromLatin1(WyvraDataService::systemWideWritingToggledName),
                                                     qApp, std::move(toggled));
        },
    });
    // A later start of the program arrives here and takes the same path as a switch notification.
    // Without an instance, only the notification is followed.
    if (instance)
        QObject::connect(instance.get(), &platform::SingleInstance::opened, qApp, [delegate] { delegate->scheduleToggleCheck(); });
    // Queued, so the launch step runs inside the event loop started on the next line.
    QMetaObject::invokeMethod(qApp, [delegate] { delegate->applicationDidFinishLaunching(); }, Qt::QueuedConnection);
    const int status = application.exec();
    // Stopped while the objects it was built from still exist; they are locals of this function.
    engine->stop();
    // Ended for any reason: Wyvra sees at once that no helper runs.
    shared.writeProcessId(0);
    // Posted after the process id is zeroed, so a listener that reads it on this notice finds 0.
    // The flush comes before returning because the process ends here.
    platform::NotifyCenter::shared().post(QString::fromLatin1(WyvraDataService::systemWideWritingStatusChangedName));
    platform::NotifyCenter::shared().flush();
    return status;
}
