// Defaults calls made from a second process, as another program sharing a suite would make them.
//   defaults write  <suite> <prefix> <count>  prints "ready", waits for a line on stdin, then
//                                              writes <prefix>_<i> = i and counts each write in
//                                              <prefix>_count; prints "done"
//   defaults set    <suite> <key> <text>
//   defaults remove <suite> <key>
//   defaults get    <suite> <key>              prints "value <text>" or "unset"
// Exit code 0 on success, 1 when the suite cannot be opened or a write fails.
#include "tests/peer/PeerCommands.h"

#include "platform/defaults/Defaults.h"

#include <cstdio>

using namespace Qt::StringLiterals;
using wyvra::platform::Defaults;

using wyvra::peer::print;
using wyvra::peer::waitForGo;

namespace {

int writeMany(Defaults& suite, const QString& prefix, int count)
{
    waitForGo();
    const QString counterKey = prefix + u"_count"_s;
    for (int i = 0; i < count; ++i) {
        if (!suite.setInteger(prefix + u'_' + QString::number(i), i))
            return 1;
        if (!suite.setInteger(counterKey, suite.integer(counterKey) + 1))
            return 1;
    }
    print(u"done"_s);
    return 0;
}

int runDefaults(const QStringList& args)
{
    if (args.size() < 3) {
        std::fputs("usage: defaults write|set|remove|get <suite> ...\n", stderr);
        return 2;
    }
    const QString& command = args[0];
    const std::shared_ptr<Defaults> suite = Defaults::openSuite(args[1]);
    if (!suite)
        return 1;

    if (command == "write"_L1 && args.size() >= 4)
        return writeMany(*suite, args[2], args[3].toInt());
    if (command == "set"_L1 && args.size() >= 4)
        return suite->setString(args[2], args[3]) && suite->synchronize() ? 0 : 1;
    if (command == "remove"_L1) {
        suite->remove(args[2]);
        return suite->synchronize() ? 0 : 1;
    }
    if (command == "get"_L1) {
        const std::optional<QString> value = suite->string(args[2]);
        print(value ? u"value "_s + *value : u"unset"_s);
        return 0;
    }
    std::fputs("unknown defaults command\n", stderr);
    return 2;
}

const wyvra::peer::PeerArea defaultsArea("defaults", &runDefaults);

} // namespace
