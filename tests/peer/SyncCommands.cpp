// The library sync run from a second process, as the program would run it, so that a test can
// kill it in the middle of a pass.
//   sync pass <user id> <token>   prints "started", runs one pass against the backend of
//                                  WYVRA_BACKEND_URL over the library in the data root, then
//                                  prints "done"
#include "tests/peer/PeerCommands.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "platform/defaults/Defaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

int runSync(const QStringList& args)
{
    if (args.size() < 3 || args[0] != "pass"_L1) {
        std::fputs("usage: sync pass <user id> <token>\n", stderr);
        return 2;
    }
    WyvraDataService::setCurrentUserId(args[1]);
    WyvraDataService::cacheAuthToken(args[2]);
    // No screen here: the drawings' canvas is the one the test gave.
    platform::Defaults::standard()->setDouble(QString::fromLatin1(LibrarySyncService::sketchCanvasWidthKey), 1000);
    DocumentDatabase::shared().switchToCurrentUser();
    peer::print(u"started"_s);
    int code = 1;
    QCoro::connect(LibrarySyncService::shared().syncOnLaunch(), qApp, [&code] {
        code = 0;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    peer::print(u"done"_s);
    return code;
}

const peer::PeerArea area("sync", &runSync);

} // namespace
} // namespace wyvra
