// The writing helper's cost (see the README): the poll tick with a focused 5,000-character field of
// a Qt and of a GTK program, beside one bare read of the same text, and the helper's processor time
// over a stretch of idle with a focused field and with none, beside the GTK program's own.
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/DesktopParts.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/folders/Folders.h"
#include "tests/support/AssistantDesktop.h"
#include "tests/support/EventLoopWait.h"

#include "WyvraTestPaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::TargetProgram;
using wyvra::testing::waitUntil;

namespace {

constexpr int ticks = 400;

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(share * double(values.size() - 1) + 0.5));
    return values[at];
}

void report(const char* name, const std::vector<double>& values, double goal)
{
    const double p99 = percentile(values, 0.99);
    std::printf("%-46s median %7.3f ms   p99 %7.3f ms%s\n", name, percentile(values, 0.5), p99,
                goal > 0 ? (p99 < goal ? "   within the goal" : "   OVER THE GOAL") : "");
}

// Processor time (user and system) of a process so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the name: state is field 3, utime 14, stime 15 (counted from 1 over the whole line).
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

QString fiveThousandCharacters()
{
    const QString sentence = u"The quick brown fox jumps over the lazy dog again and again. "_s;
    return sentence.repeated(5000 / sentence.size() + 1).first(5000);
}

} // namespace

int main(int argc, char** argv)
{
    // Always a private session bus: switching the accessibility bus on must not touch the desktop's.
    if (qEnvironmentVariableIsEmpty("WYVRA_HELPER_BENCH_BUS")) {
        qputenv("WYVRA_HELPER_BENCH_BUS", "1");
        std::vector<char*> again{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            again.push_back(argv[i]);
        again.push_back(nullptr);
        execvp("dbus-run-session", again.data());
        std::fprintf(stderr, "dbus-run-session could not be started\n");
        return 1;
    }
    QTemporaryDir root;
    qputenv(platform::Folders::dataRootVariable, root.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 60;

    QString problem;
    auto desktop = wyvra::testing::AssistantDesktop::start(&problem);
    BusReader reader;
    const bool connected = desktop && waitUntil([&] { return reader.ensureConnected(); }, std::chrono::seconds(60));
    auto qt = connected ? TargetProgram::start(TargetProgram::Toolkit::qt, &problem) : nullptr;
    auto gtk = qt ? TargetProgram::start(TargetProgram::Toolkit::gtk, &problem) : nullptr;
    if (!gtk) {
        std::fprintf(stderr, "cannot set up the desktop: %s\n", qPrintable(problem));
        return 1;
    }
    AXElementHelpers ax(reader, QCoreApplication::applicationPid());
    const QString text = fiveThousandCharacters();

    std::printf("Poll tick with a focused field of 5,000 characters (%d ticks; goal: p99 under 10 ms)\n", ticks);
    for (TargetProgram* target : {qt.get(), gtk.get()}) {
        target->setText(u"notes"_s, text);
        desktop->activate(target->windowId());
        target->focus(u"notes"_s);
        std::optional<Element> element;
        waitUntil([&] {
            element = ax.focusedElement();
            return element && reader.processId(*element) == target->processId() && ax.value(*element) == text;
        });
        if (!element) {
            std::fprintf(stderr, "the %s field was not found\n", qPrintable(target->name()));
            return 1;
        }
        // The engine as the program runs it: the switch on, the token read from the keychain on every
        // tick (the fill step asks for it).
        auto suite = std::make_shared<platform::MemoryDefaults>();
        suite->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
        HelperSharedState shared(suite, std::make_shared<platform::MemoryDefaults>(), [] { return std::optional(false); },
                                 &HelperSharedState::readSharedToken);
        BusTrust trust(reader);
        auto engine = WritingCheckEngine::make(EngineParts{shared, ax, Scheduler::main(), trust, {}, {}, {}});
        engine->start();
        engine->stop();   // ticks are driven by hand below, one at a time
        std::vector<double> tick;
        std::vector<double> bare;
        QElapsedTimer clock;
        for (int i = 0; i < ticks; ++i) {
            QCoreApplication::processEvents();
            clock.start();
            engine->pollTick();
            tick.push_back(double(clock.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents();
            clock.start();
            const auto read = reader.text(*element);
            bare.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!read)
                return 1;
        }
        report(qPrintable(target->name() + u": poll tick"_s), tick, 10);
        report(qPrintable(target->name() + u": one bare read of the text (baseline)"_s), bare, 0);
        std::printf("%-46s %.1f×\n", qPrintable(target->name() + u": tick / bare read (medians)"_s),
                    percentile(tick, 0.5) / percentile(bare, 0.5));
    }

    // The real program, started as Wyvra starts it, with the switch on in a private app group.
    auto group = platform::Defaults::openSuite(QString::fromLatin1(WyvraDataService::appGroupID));
    if (!group) {
        std::fprintf(stderr, "the app group cannot be opened\n");
        return 1;
    }
    group->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
    group->synchronize();
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(WYVRA_PROGRAM_DIR) + u"/wyvra-assistant"_s, {});
    if (!helper.waitForStarted(10'000)) {
        std::fprintf(stderr, "wyvra-assistant did not start\n");
        return 1;
    }
    const qint64 helperPid = helper.processId();
    QThread::sleep(3);   // started, connected, polling

    std::printf("\nProcessor time over %d s of idle (goal: under 1 %% of a core)\n", idleSeconds);
    const auto idle = [&](const char* name, qint64 baselinePid) {
        const double helperStart = cpuSeconds(helperPid);
        const double baselineStart = cpuSeconds(baselinePid);
        QElapsedTimer elapsed;
        elapsed.start();
        waitUntil([] { return false; }, std::chrono::seconds(idleSeconds));
        const double seconds = double(elapsed.elapsed()) / 1000.0;
        const double share = 100.0 * (cpuSeconds(helperPid) - helperStart) / seconds;
        const double baseline = 100.0 * (cpuSeconds(baselinePid) - baselineStart) / seconds;
        std::printf("%-46s %6.3f %% of a core   (an idle GTK program: %6.3f %%)%s\n", name, share, baseline,
                    share < 1.0 ? "   within the goal" : "   OVER THE GOAL");
    };
    qt->setText(u"notes"_s, text);
    desktop->activate(qt->windowId());
    qt->focus(u"notes"_s);
    idle("wyvra-assistant, a 5,000-character field focused", gtk->processId());
    // The active window keeps no field focused.
    qt->ask(u"blur"_s);
    idle("wyvra-assistant, nothing focused", gtk->processId());

    helper.terminate();
    helper.waitForFinished(5000);
    return 0;
}
