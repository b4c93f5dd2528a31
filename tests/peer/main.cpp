// wyvra-test-peer: a second process for the cross-process tests.
//   wyvra-test-peer <area> <command> [arguments...]
// Each area's commands live in tests/peer/<Area>Commands.cpp.
#include "tests/peer/PeerCommands.h"

#include "platform/modules/ProgramModule.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program's modules (the keyring's among them) sit beside the program, which the tests name.
    if (const QString programs = qEnvironmentVariable("WYVRA_TEST_PROGRAM_DIR"); !programs.isEmpty())
        wyvra::platform::ProgramModule::setFolder(programs);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs("usage: wyvra-test-peer <area> <command> [arguments...]\n", stderr);
        return 2;
    }
    const QString area = args.takeFirst();
    for (const auto& entry : wyvra::peer::areas()) {
        if (area == QLatin1StringView(entry.name))
            return entry.run(args);
    }
    std::fprintf(stderr, "unknown area %s\n", qPrintable(area));
    return 2;
}
