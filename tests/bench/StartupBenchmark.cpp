// Starts the real wyvra several times and prints how long it takes to its first frame, how much
// memory it holds once idle and how much processor time it takes while it sits idle, signed out
// and signed in, each against a bare Qt Widgets window started the same way in the same run.
// Usage: wyvra-startup-benchmark [runs] (default 5). The signed-in starts need a private session
// bus with a keyring (scripts/benchmark-startup provides both).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

constexpr int memoryAfterMs = 3000;
// Idle: past the entrance, the splash and the login glow's rest after the last input (12 s).
constexpr int idleFromMs = 14000;
constexpr int idleWindowMs = 6000; // clock ticks of 10 ms: 0.17 % of a core each

enum class Start { bare, signedOut, signedIn };

struct Sample {
    double firstFrameMs = 0;
    double idleRssMb = 0;
};

std::optional<double> residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return std::nullopt;
}

// Processor time the process has had so far, all its threads (ended ones too), in seconds: user
// and system time from /proc/<pid>/stat, in clock ticks.
std::optional<double> processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in brackets and may hold spaces: state is the
    // first, utime the 12th and stime the 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// A loopback port that nothing listens on: the signed-in start's backend calls fail at once and
// never leave the machine.
quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One start of a program, with its own data root (a first start unless seeded).
class Launch {
public:
    Launch(const QString& program, Start start, const QString& seeder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WYVRA_DATA_ROOT"), m_root.path());
        environment.insert(QStringLiteral("WYVRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        const QString offline = QStringLiteral("http://127.0.0.1:%1").arg(unusedPort());
        environment.insert(QStringLiteral("WYVRA_BACKEND_URL"), offline);
        environment.insert(QStringLiteral("WYVRA_WEB_URL"), offline);
        environment.insert(QStringLiteral("WYVRA_MODEL_HUB_URL"), offline);
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (start == Start::signedIn) {
            QProcess seed;
            seed.setProcessEnvironment(environment);
            seed.setProcessChannelMode(QProcess::ForwardedChannels);
            seed.start(seeder);
            m_ok = seed.waitForFinished(60000) && seed.exitStatus() == QProcess::NormalExit && seed.exitCode() == 0;
            if (!m_ok) {
                std::fprintf(stderr, "could not seed a signed-in user (is a Secret Service running?)\n");
                return;
            }
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_clock.start();
        m_process.start(program);
        m_ok = m_process.waitForStarted();
    }

    ~Launch()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Milliseconds from the start to the first frame.
    std::optional<double> waitForFirstFrame()
    {
        if (!m_ok)
            return std::nullopt;
        QByteArray output;
        while (!output.contains("first frame")) {
            if (!m_process.waitForReadyRead(20000))
                return std::nullopt;
            output += m_process.readAllStandardOutput();
        }
        m_firstFrame = m_clock.elapsed();
        return double(m_clock.nsecsElapsed()) / 1e6;
    }

    void sleepUntilAfterFirstFrame(qint64 ms) const
    {
        const qint64 left = m_firstFrame + ms - m_clock.elapsed();
        if (left > 0)
            QThread::msleep(static_cast<unsigned long>(left));
    }

    qint64 pid() const { return m_process.processId(); }

private:
    QTemporaryDir m_root;
    QProcess m_process;
    QElapsedTimer m_clock;
    qint64 m_firstFrame = 0;
    bool m_ok = false;
};

std::optional<Sample> measureStart(const QString& program, Start start, const QString& seeder)
{
    Launch launch(program, start, seeder);
    const auto frame = launch.waitForFirstFrame();
    if (!frame)
        return std::nullopt;
    launch.sleepUntilAfterFirstFrame(memoryAfterMs);
    return Sample{*frame, residentMb(launch.pid()).value_or(0)};
}

// The three idle at once (they only wait, so they hardly disturb each other): each one's share of
// one core over the same window.
std::optional<std::vector<double>> measureIdle(const std::vector<std::pair<QString, Start>>& programs,
                                               const QString& seeder)
{
    std::vector<std::unique_ptr<Launch>> launches;
    for (const auto& [program, start] : programs) {
        launches.push_back(std::make_unique<Launch>(program, start, seeder));
        if (!launches.back()->waitForFirstFrame())
            return std::nullopt;
    }
    launches.back()->sleepUntilAfterFirstFrame(idleFromMs);
    std::vector<double> before;
    for (const auto& launch : launches)
        before.push_back(processorSeconds(launch->pid()).value_or(0));
    QElapsedTimer window;
    window.start();
    QThread::msleep(idleWindowMs);
    const double elapsed = double(window.nsecsElapsed()) / 1e9;
    std::vector<double> shares;
    for (size_t i = 0; i < launches.size(); ++i)
        shares.push_back(100.0 * (processorSeconds(launches[i]->pid()).value_or(0) - before[i]) / elapsed);
    return shares;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QString folder = QCoreApplication::applicationDirPath();
    const QString wyvra = folder + QStringLiteral("/wyvra");
    const QString baseline = folder + QStringLiteral("/wyvra-startup-baseline");
    const QString seeder = folder + QStringLiteral("/wyvra-startup-seed");

    std::vector<double> wyvraFrame, wyvraRss, signedInFrame, signedInRss, baseFrame, baseRss;
    std::vector<double> baseIdle, signedOutIdle, signedInIdle;
    for (int run = 0; run < runs; ++run) {
        // Alternating spreads the machine's ups and downs over all three.
        const auto base = measureStart(baseline, Start::bare, seeder);
        const auto app = measureStart(wyvra, Start::signedOut, seeder);
        const auto signedIn = measureStart(wyvra, Start::signedIn, seeder);
        if (!base || !app || !signedIn) {
            std::fprintf(stderr, "a program did not show its first frame\n");
            return 1;
        }
        baseFrame.push_back(base->firstFrameMs);
        baseRss.push_back(base->idleRssMb);
        wyvraFrame.push_back(app->firstFrameMs);
        wyvraRss.push_back(app->idleRssMb);
        signedInFrame.push_back(signedIn->firstFrameMs);
        signedInRss.push_back(signedIn->idleRssMb);

        const auto idle = measureIdle({{baseline, Start::bare}, {wyvra, Start::signedOut}, {wyvra, Start::signedIn}},
                                      seeder);
        if (!idle) {
            std::fprintf(stderr, "a program did not show its first frame\n");
            return 1;
        }
        baseIdle.push_back((*idle)[0]);
        signedOutIdle.push_back((*idle)[1]);
        signedInIdle.push_back((*idle)[2]);
    }
    const double frame = median(wyvraFrame), frameBase = median(baseFrame), frameIn = median(signedInFrame);
    const double rss = median(wyvraRss), rssBase = median(baseRss), rssIn = median(signedInRss);
    std::printf("runs: %d (medians)\n", runs);
    std::printf("first frame: wyvra %.0f ms (signed in %.0f ms), bare Qt window %.0f ms, ratio %.2f (goal: under 500 ms)\n",
                frame, frameIn, frameBase, frame / frameBase);
    std::printf("idle memory: wyvra %.1f MB (signed in %.1f MB), bare Qt window %.1f MB, ratio %.2f (goal: under 120 MB)\n",
                rss, rssIn, rssBase, rss / rssBase);
    std::printf("idle processor (%d to %d s after the first frame, share of one core): wyvra signed out %.2f %%, "
                "signed in %.2f %%, bare Qt window %.2f %% (goal: under 1 %%)\n",
                idleFromMs / 1000, (idleFromMs + idleWindowMs) / 1000, median(signedOutIdle), median(signedInIdle),
                median(baseIdle));
    return 0;
}
