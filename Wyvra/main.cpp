#include "Wyvra/auth/StoredUser.h"
#include "Wyvra/shell/AppDelegate.h"
#include "Wyvra/shell/DesktopIdentity.h"
#include "Wyvra/shell/RootWindow.h"
#include "Wyvra/shell/Screens.h"
#include "Wyvra/shell/ShareInboxPass.h"
#include "Wyvra/shell/WyvraApp.h"
#include "Wyvra/ui/KeyboardNavigation.h"
#include "platform/folders/AppIdentity.h"
#include "platform/instance/SingleInstance.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/process/TerminationSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include <malloc.h>

using namespace wyvra;

int main(int argc, char** argv)
{
    // The program's workers come and go (pools, the network, the bus, decoders), and glibc gives
    // each new thread an arena of its own, up to eight per core, each keeping what it freed: a
    // signed-in window held 28 of them, 1 MB. A few shared arenas serve them as well.
    mallopt(M_ARENA_MAX, 4);
    platform::AppIdentity::setBundleId(QString::fromLatin1(platform::AppIdentity::applicationId));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wyvra"));
    QApplication::setApplicationVersion(QStringLiteral(WYVRA_VERSION));
    DesktopIdentity::apply();
    ui::pressFocusedButtonsWithReturn();

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Wyvra, your writing assistant."));
    options.addHelpOption();
    options.addVersionOption();
    options.addPositionalArgument(QStringLiteral("link"), QStringLiteral("wyvra:// or web links to open"), QStringLiteral("[link...]"));
    options.process(application);
    const QStringList links = options.positionalArguments();

    // A second start hands its links to the running instance and ends.
    const QString busName = platform::SingleInstance::serviceName(QStringLiteral("com.orvane.wyvra.App"));
    auto instance = platform::SingleInstance::claim(busName);
    if (!instance && platform::SingleInstance::handOver(busName, links))
        return 0;
    // A stored session is read from the keychain before the window is made: its connection is
    // made meanwhile. Not before the hand-over: a second start needs no keychain and ends at once;
    // nor without a stored user, whose start does not read the keychain.
    if (StoredUser::exists())
        platform::SecretServiceKeychain::connectAhead();

    platform::quitOnTerminationSignals();

    ShareInboxPass shareInbox; // what the share extension leaves becomes notes and drafts
    ShareInboxImport::install(&shareInbox);
    AppDelegate delegate;
    delegate.didFinishLaunching();
    WyvraApp wyvra;
    wyvra.start();
    RootWindow window(wyvra, Screens::shared(), nullptr, RootWindow::BaseLayerTiming::afterFirstFrame);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate.prepareForTermination(); });

    auto open = [&](const QStringList& opened) {
        for (const QString& link : opened) {
            if (!delegate.routeOpenedURL(link))
                wyvra.handleDeepLink(link);
        }
    };
    if (instance) {
        QObject::connect(instance.get(), &platform::SingleInstance::opened, &window, [&](const QStringList& opened) {
            window.showNormal();
            window.raise();
            window.activateWindow();
            open(opened);
        });
    }

    // What the start allocated only in passing (its parsing, first layouts and requests) goes back
    // to the system once the first screen has settled, rather than staying in the heap's free lists.
    QObject::connect(&window, &RootWindow::firstFrameShown, &window, [] {
        QTimer::singleShot(std::chrono::seconds(1), [] { malloc_trim(0); });
    }, Qt::SingleShotConnection);

    // The start-up benchmark waits for these lines.
    if (qEnvironmentVariableIsSet("WYVRA_REPORT_FIRST_FRAME")) {
        QObject::connect(&window, &RootWindow::firstFrameShown, [] {
            std::fputs("wyvra: first frame\n", stdout);
            std::fflush(stdout);
        });
        QObject::connect(&window, &RootWindow::mainViewFirstFrameShown, [] {
            std::fputs("wyvra: main view first frame\n", stdout);
            std::fflush(stdout);
        });
    }

    window.show();
    open(links);
    return application.exec();
}
