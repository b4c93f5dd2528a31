// Serves on 127.0.0.1 what wyvra talks to (tests/support/LocalBackend: the backend, the web site,
// the identity providers, the AI providers and the model hub), so the program can be started
// and used without any of them, keeping what it is told in its data folder across restarts. A tool
// for trying the program by hand, not part of the product:
//
//   build/tests/wyvra-fake-backend                       (prints the settings and the sign-in code)
//   build/tests/wyvra-fake-backend -- build/bin/wyvra    (starts wyvra with them, ends with it)

#include "tests/support/LocalBackend.h"
#include "tests/support/TestUpdateKey.h"
#include "tests/support/WordListHost.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace wyvra::testing;

// The order matters: the servers must listen before their settings are printed, and the settings
// must be complete before a program is started with them. Returns 2 for a bad port, 1 when the
// servers cannot listen, and otherwise what the event loop ends with.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Serves wyvra's backend, sign-in, AI providers and model hub on 127.0.0.1 with canned answers."_s);
    parser.addHelpOption();
    parser.addOption({u"port"_s,
                      u"The backend's port; the model hub and the identity provider take the next two "
                      "(0: any free ports)."_s,
                      u"port"_s, u"8790"_s});
    parser.addOption({u"data"_s,
                      u"The folder where the backend keeps its accounts, chats, profiles and files across restarts "
                      "(default: fake-backend in WYVRA_DATA_ROOT when that is set, else wyvra-fake-backend in the "
                      "user's data folder)."_s,
                      u"folder"_s});
    parser.addOption({u"quiet"_s, u"Does not print each request."_s});
    parser.addPositionalArgument(u"program"_s, u"After --: a program to start with the settings; the server ends with it."_s,
                                 u"[-- program [arguments...]]"_s);
    // Ends the process itself after --help or an unknown option, so the code below sees only
    // arguments that parsed.
    parser.process(app);

    bool numeric = false;
    const uint base = parser.value(u"port"_s).toUInt(&numeric);
    // The highest base leaves room for the two ports after it: 65533 + 2 = 65535, the last valid
    // port.
    if (!numeric || base > 65533) {
        std::fprintf(stderr, "wyvra-fake-backend: --port takes a number from 0 to 65533\n");
        return 2;
    }
    // Base 8790 gives 8790, 8791 and 8792. Base 0 stays 0 for all three, since 1 and 2 would be
    // fixed ports instead of free ones.
    const auto port = [base](uint offset) { return quint16(base == 0 ? 0 : base + offset); };
    QString dataFolder = parser.value(u"data"_s);
    if (dataFolder.isEmpty()) {
        // An unset variable reads as an empty string, so unset and empty both lead to the user's
        // data folder.
        const QString root = qEnvironmentVariable("WYVRA_DATA_ROOT");
        dataFolder = !root.isEmpty() ? root + u"/fake-backend"_s
                                     : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                           + u"/wyvra-fake-backend"_s;
    }
    // A relative folder is resolved against the current directory once, here.
    LocalBackend local({port(0), port(1), port(2)}, QDir(dataFolder).absolutePath());
    // Unreadable state is only reported and the run goes on; failing to listen, below, ends it.
    if (local.stateWasUnreadable())
        std::fprintf(stderr, "wyvra-fake-backend: %s could not be read; starting empty (it is kept beside as .unreadable)\n",
                     qPrintable(local.stateFile()));
    if (!local.isListening()) {
        std::fprintf(stderr, "wyvra-fake-backend: cannot listen on 127.0.0.1:%u-%u (try --port)\n", base, base + 2);
        return 1;
    }

    QTextStream out(stdout);
    // Notes start with # and settings with export, so a shell reads this output as comments and
    // assignments; the request log goes to stderr and stays out of it.
    out << "# wyvra-fake-backend keeps its state in " << local.stateFile() << '\n';
    out << "# wyvra-fake-backend: sign in with any phone number and the code " << LocalBackend::phoneCode
        << "; Google and Facebook sign-in consent at once.\n";
    // Starts from this process's own environment so that the program keeps PATH and the rest; a
    // setting of the same name replaces the inherited value.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [variable, value] : local.environment()) {
        out << "export " << variable << '=' << value << '\n';
        environment.insert(QString::fromLatin1(variable), QString::fromUtf8(value));
    }
    out << "# The update manifest offers version " << LocalBackend::updateVersion
        << " to a wyvra built with -DWYVRA_UPDATE_PUBLIC_KEY=" << TestUpdateKey::publicKey() << '\n';
    out << "# The keyboard's word lists (sv, nl, ru) verify in a wyvra built with -DWYVRA_WORD_LIST_PUBLIC_KEY="
        << WordListHost::publicKey() << '\n';
    // The event loop below runs until the end, so without the flush the settings could sit in the
    // buffer unseen, or come after the started program's output.
    out.flush();

    const bool quiet = parser.isSet(u"quiet"_s);
    // Logs each request as it arrives, such as "[backend] GET /path", with a note when nothing
    // matched it. The handler holds a reference to the server, which is valid because local lives
    // until main returns.
    const auto print = [quiet](FakeBackend& server, const char* name) {
        QObject::connect(&server, &FakeBackend::requestReceived, &server, [&server, name, quiet] {
            if (!quiet) {
                const FakeBackend::Request request = server.lastRequest();
                std::fprintf(stderr, "[%s] %s %s%s\n", name, request.method.constData(), qPrintable(request.path),
                             request.matched ? "" : "  (not served: 404)");
            }
            // Outside the quiet check, so the requests are dropped even when nothing is printed.
            server.clearRequests(); // a long session must not keep every body
        });
    };
    print(local.backend(), "backend");
    print(local.modelHub().backend(), "model hub");
    print(local.identityProvider().server(), "identity");

    // What follows "--" (Qt keeps it among the positional arguments) is a program to run.
    QStringList command = parser.positionalArguments();
    if (!command.isEmpty() && command.first() == u"--"_s)
        command.removeFirst();
    // With no program to follow, nothing here ends the loop: it serves until the process is
    // stopped from outside.
    if (command.isEmpty())
        return app.exec();

    QProcess program;
    program.setProcessEnvironment(environment);
    // The program shares this terminal for both output and input.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.setInputChannelMode(QProcess::ForwardedInputChannel);
    // Passes the program's result on: an exit with 3 ends this process with 3, a crash with 1.
    QObject::connect(&program, &QProcess::finished, &app, [&app](int code, QProcess::ExitStatus status) {
        app.exit(status == QProcess::NormalExit ? code : 1);
    });
    QObject::connect(&program, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError error) {
        // A program that never started emits no finished signal, so the loop would go on serving
        // without this exit. Other errors are left to the handler above. 127 is what shells return
        // for a command not found.
        if (error == QProcess::FailedToStart) {
            std::fprintf(stderr, "wyvra-fake-backend: cannot start %s\n", qPrintable(command.first()));
            app.exit(127);
        }
    });
    // The first word is the program and the rest its arguments, handed over one by one with no
    // shell to split or expand them.
    program.start(command.first(), command.mid(1));
    return app.exec();
}
