// Changes to the shared per-user files made from a second process, as another of our programs
// would make them. The suite and the container are those of WYVRA_DATA_ROOT.
//   sharedfiles add-history  <n> <label>  prints "ready", waits for a line on stdin, then appends
//                                          n answers with input "<label> <i>"; prints "done"
//   sharedfiles add-stickers <n> <label>  the same with n stickers titled "<label> <i>"
//   sharedfiles scope                      prints "scope <user scope>"
// Exit code 0 on success, 2 for a bad command line.
#include "tests/peer/PeerCommands.h"

#include "Wyvra/appgroup/SharedFilesHistory.h"
#include "Wyvra/appgroup/Stickers.h"
#include "Wyvra/appgroup/WyvraDataService.h"

#include <cstdio>

using namespace Qt::StringLiterals;
namespace Data = wyvra::WyvraDataService;

using wyvra::peer::print;
using wyvra::peer::waitForGo;

namespace {

int runSharedFiles(const QStringList& args)
{
    const QString command = args.value(0);
    if (command == "scope"_L1) {
        print(u"scope "_s + Data::userScope());
        return 0;
    }
    if (args.size() < 3) {
        std::fputs("usage: sharedfiles add-history|add-stickers <n> <label> | scope\n", stderr);
        return 2;
    }
    const int count = args[1].toInt();
    const QString& label = args[2];
    if (command == "add-history"_L1) {
        waitForGo();
        for (int i = 0; i < count; ++i)
            Data::appendHistory(label + u' ' + QString::number(i), u"answer"_s, u"writing"_s);
        print(u"done"_s);
        return 0;
    }
    if (command == "add-stickers"_L1) {
        waitForGo();
        for (int i = 0; i < count; ++i)
            Data::addSticker(Data::StickerEntry(label + u' ' + QString::number(i), u""_s,
                                                Data::defaultStickerEmoji.toString(), std::nullopt));
        print(u"done"_s);
        return 0;
    }
    std::fputs("unknown sharedfiles command\n", stderr);
    return 2;
}

const wyvra::peer::PeerArea sharedFilesArea("sharedfiles", &runSharedFiles);

} // namespace
