#include "Wyvra_Assistant/HelperPresence.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/AppIdentity.h"
#include "platform/log/Log.h"
#include "platform/process/TerminationSignals.h"

#include <QCoreApplication>

using namespace wyvra;

int main(int argc, char** argv)
{
    platform::AppIdentity::setBundleId(QString::fromLatin1(platform::AppIdentity::assistantId));
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Wyvra Assistant"));
    platform::quitOnTerminationSignals();

    auto suite = platform::Defaults::openSuite(QString::fromLatin1(WyvraDataService::appGroupID));
    if (!suite) {
        log::error(log::core(), QStringLiteral("[WyvraAssistant] the app group cannot be opened; nothing to do"));
        return 1;
    }
    assistant::HelperPresence presence(suite);
    presence.start();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &presence, [&presence] { presence.stop(); });
    return application.exec();
}
