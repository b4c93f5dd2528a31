// Text-shortcut changes made from a second process, as the keyboard extension would make them. The
// peer opens the real suite and container under WYVRA_DATA_ROOT.
//   shortcuts add  <prefix> <count>  prints "ready", waits for a line on stdin, then adds the
//                                    shortcuts <prefix>0 .. <prefix><count-1> one by one;
//                                    prints "done"
//   shortcuts list                   prints "file <name>", then one stored shortcut per line
// Exit code 0 on success, 1 when an add is refused.
#include "tests/peer/PeerCommands.h"

#include "Wyvra/appgroup/TextShortcutsFile.h"

#include <cstdio>

using namespace Qt::StringLiterals;
namespace TextShortcuts = wyvra::WyvraDataService::TextShortcuts;

using wyvra::peer::print;
using wyvra::peer::waitForGo;

namespace {

int addMany(const QString& prefix, int count)
{
    waitForGo();
    for (int i = 0; i < count; ++i) {
        const QString shortcut = prefix + QString::number(i);
        if (const auto error = TextShortcuts::add(shortcut, u"phrase of "_s + shortcut)) {
            std::fprintf(stderr, "add %s refused: %d\n", qPrintable(shortcut), int(*error));
            return 1;
        }
    }
    print(u"done"_s);
    return 0;
}

int runShortcuts(const QStringList& args)
{
    if (args.value(0) == "add"_L1 && args.size() >= 3)
        return addMany(args[1], args[2].toInt());
    if (args.value(0) == "list"_L1) {
        print(u"file "_s + TextShortcuts::fileName());
        for (const auto& entry : TextShortcuts::load())
            print(entry.shortcut);
        return 0;
    }
    std::fputs("usage: shortcuts add <prefix> <count> | list\n", stderr);
    return 2;
}

const wyvra::peer::PeerArea shortcutsArea("shortcuts", &runShortcuts);

} // namespace
