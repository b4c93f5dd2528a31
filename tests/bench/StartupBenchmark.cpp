// Starts the real wyvra several times and prints how long it takes to its first frame (and, signed
// in, to the first frame that draws the main view, which is built after the splash's), how much
// memory it holds once idle and how much processor time it takes while it sits idle, signed out
// and signed in, each against a bare Qt Widgets window started the same way in the same run.
// Usage: wyvra-startup-benchmark [runs] (default 5). The signed-in starts need a private session
// bus with a keyring (scripts/benchmark-startup provides both). Starts of the programs alternate
// in rounds, and every ratio is taken within a round, so that a loaded machine's swings fall on
// both sides; the spread of the ratios is printed with them. WYVRA_STARTUP_COMPARE names another
// build's wyvra (say, one from before a change) to start signed out and signed in in the same rounds.
#include <QCoreApplication>
#include <QDir>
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
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

constexpr int memoryAfterMs = 3000;
// Each run's round with memory is followed by this many rounds timed to the first frame only, so
// the frame's figures rest on enough starts to stand a loaded machine.
constexpr int frameRoundsPerRun = 4;
// Idle: past the entrance, the splash and the login glow's rest after the last input (12 s).
constexpr int idleFromMs = 14000;
constexpr int idleWindowMs = 6000; // clock ticks of 10 ms: 0.17 % of a core each

// bareReadingSecret: the bare window that first reads a secret (seeded like a signed-in start).
enum class Start { bare, signedOut, signedIn, bareReadingSecret };

struct Sample {
    double firstFrameMs = 0;
    double processorMs = 0; // user and system time to the first frame: what load stretches least
    double idleRssMb = 0;
    double idlePssMb = 0; // shared pages counted by their share: what the process costs beside others
    // Signed in: the first frame with the main view in it, and the processor time to it.
    double mainViewMs = 0;
    double mainViewProcessorMs = 0;
};

// A size in kB from a /proc file of the process ("VmRSS:" of status, "Pss:" of smaps_rollup), in MB.
std::optional<double> procFieldMb(qint64 pid, const char* file, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(file)));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return std::nullopt;
}

std::optional<double> residentMb(qint64 pid)
{
    return procFieldMb(pid, "status", "VmRSS:");
}

// Shared pages counted by their share: what the process costs beside the others that map them.
std::optional<double> proportionalMb(qint64 pid)
{
    return procFieldMb(pid, "smaps_rollup", "Pss:");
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

// Processor time of the process's threads so far, in milliseconds, to the nanosecond: the first
// field of each thread's schedstat (threads that already ended are not counted; at the first frame
// hardly any has).
std::optional<double> threadsProcessorMs(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return std::nullopt;
    double total = 0;
    for (const QString& id : ids) {
        QFile schedstat(tasks.filePath(id + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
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
        if (start == Start::signedIn || start == Start::bareReadingSecret) {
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
        if (!waitForLine("wyvra: first frame\n"))
            return std::nullopt;
        const double elapsed = double(m_clock.nsecsElapsed()) / 1e6;
        m_firstFrame = m_clock.elapsed();
        m_processorMs = threadsProcessorMs(pid()).value_or(0);
        return elapsed;
    }

    // Milliseconds from the start to the first frame that drew the main view, and the processor
    // time to it.
    std::optional<std::pair<double, double>> waitForMainView()
    {
        if (!waitForLine("wyvra: main view first frame\n"))
            return std::nullopt;
        const double elapsed = double(m_clock.nsecsElapsed()) / 1e6;
        return std::pair{elapsed, threadsProcessorMs(pid()).value_or(0)};
    }

    double processorMsAtFirstFrame() const { return m_processorMs; }

    void sleepUntilAfterFirstFrame(qint64 ms) const
    {
        const qint64 left = m_firstFrame + ms - m_clock.elapsed();
        if (left > 0)
            QThread::msleep(static_cast<unsigned long>(left));
    }

    qint64 pid() const { return m_process.processId(); }

private:
    bool waitForLine(const QByteArray& line)
    {
        if (!m_ok)
            return false;
        while (!m_output.contains(line)) {
            if (!m_process.waitForReadyRead(20000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }

    QTemporaryDir m_root;
    QByteArray m_output;
    QProcess m_process;
    QElapsedTimer m_clock;
    qint64 m_firstFrame = 0;
    double m_processorMs = 0;
    bool m_ok = false;
};

// One start measured to its first frame; with memory, also its resident size once idle.
std::optional<Sample> measureStart(const QString& program, Start start, const QString& seeder, bool memory)
{
    Launch launch(program, start, seeder);
    const auto frame = launch.waitForFirstFrame();
    if (!frame)
        return std::nullopt;
    Sample sample{*frame, launch.processorMsAtFirstFrame(), 0};
    if (start == Start::signedIn) {
        const auto mainView = launch.waitForMainView();
        if (!mainView)
            return std::nullopt;
        std::tie(sample.mainViewMs, sample.mainViewProcessorMs) = *mainView;
    }
    if (memory) {
        launch.sleepUntilAfterFirstFrame(memoryAfterMs);
        sample.idleRssMb = residentMb(launch.pid()).value_or(0);
        sample.idlePssMb = proportionalMb(launch.pid()).value_or(0);
    }
    return sample;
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

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double at = q * double(values.size() - 1);
    const auto below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - double(below));
}

double median(const std::vector<double>& values)
{
    return quantile(values, 0.5);
}

// Each start's figure over the bare window's figure of the same round: a round's starts run back
// to back, so a machine that is busier in one round than in another weighs on both sides of it.
std::vector<double> ratios(const std::vector<double>& program, const std::vector<double>& bare)
{
    std::vector<double> out;
    for (size_t i = 0; i < std::min(program.size(), bare.size()); ++i) {
        if (bare[i] > 0)
            out.push_back(program[i] / bare[i]);
    }
    return out;
}

// "median (middle half low–high, all low–high)".
std::string spread(const std::vector<double>& values, const char* format)
{
    const auto text = [format](double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, format, value);
        return std::string(buffer);
    };
    return text(median(values)) + " (middle half " + text(quantile(values, 0.25)) + "–" + text(quantile(values, 0.75))
        + ", all " + text(quantile(values, 0)) + "–" + text(quantile(values, 1)) + ")";
}

std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').value(0).toStdString();
}

// The figures of one program across the rounds, each beside the bare window's of its round.
struct Series {
    std::vector<double> frame, processor, rss, frameBase, processorBase, rssBase, mainView, mainViewProcessor, pss, pssBase;

    void add(const Sample& sample, const Sample& base, bool memory)
    {
        frame.push_back(sample.firstFrameMs);
        processor.push_back(sample.processorMs);
        mainView.push_back(sample.mainViewMs);
        mainViewProcessor.push_back(sample.mainViewProcessorMs);
        frameBase.push_back(base.firstFrameMs);
        processorBase.push_back(base.processorMs);
        if (memory) {
            rss.push_back(sample.idleRssMb);
            rssBase.push_back(base.idleRssMb);
            pss.push_back(sample.idlePssMb);
            pssBase.push_back(base.idlePssMb);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QString folder = QCoreApplication::applicationDirPath();
    const QString wyvra = folder + QStringLiteral("/wyvra");
    const QString baseline = folder + QStringLiteral("/wyvra-startup-baseline");
    const QString keyringBaseline = folder + QStringLiteral("/wyvra-startup-keyring-baseline");
    const QString seeder = folder + QStringLiteral("/wyvra-startup-seed");
    // Another build of wyvra (say, before a change) started signed out and signed in in the same rounds.
    const QString other = qEnvironmentVariable("WYVRA_STARTUP_COMPARE");

    Series signedOut, signedIn, compared, comparedIn, signedInOverKeyring;
    std::vector<double> baseIdle, signedOutIdle, signedInIdle;
    const std::string loadBefore = loadAverage();
    for (int run = 0; run < runs; ++run) {
        // A round with memory, then quick rounds to the first frame only. Within a round the order
        // turns round every time (bare first, then last), so a start never always follows the same one.
        for (int round = 0; round <= frameRoundsPerRun; ++round) {
            const bool memory = round == 0;
            std::vector<std::pair<QString, Start>> order{{baseline, Start::bare}, {wyvra, Start::signedOut},
                                                         {wyvra, Start::signedIn}};
            if (memory)
                order.emplace_back(keyringBaseline, Start::bareReadingSecret);
            if (!other.isEmpty()) {
                order.emplace_back(other, Start::signedOut);
                order.emplace_back(other, Start::signedIn);
            }
            if ((run * (frameRoundsPerRun + 1) + round) % 2 == 1)
                std::reverse(order.begin(), order.end());
            std::vector<std::optional<Sample>> samples(6);
            for (const auto& [program, start] : order) {
                const bool isOther = program == other && !other.isEmpty();
                const size_t slot = isOther ? (start == Start::signedIn ? 5 : 4) : static_cast<size_t>(start);
                samples[slot] = measureStart(program, start, seeder, memory);
                if (!samples[slot]) {
                    std::fprintf(stderr, "%s did not show its first frame\n", qPrintable(program));
                    return 1;
                }
            }
            signedOut.add(*samples[1], *samples[0], memory);
            signedIn.add(*samples[2], *samples[0], memory);
            if (samples[3])
                signedInOverKeyring.add(*samples[2], *samples[3], memory);
            if (samples[4])
                compared.add(*samples[4], *samples[0], memory);
            if (samples[5])
                comparedIn.add(*samples[5], *samples[0], memory);
        }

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

    std::printf("runs: %d; %zu rounds to the first frame, %zu with idle memory; load average %s before, %s after\n",
                runs, signedOut.frame.size(), signedOut.rss.size(), loadBefore.c_str(), loadAverage().c_str());
    std::printf("figures are medians; a ratio is the median of each start over the bare window of its round, "
                "with the middle half and all of them in brackets\n");
    std::printf("first frame: wyvra %.0f ms (signed in %.0f ms), bare Qt window %.0f ms, ratio %s (goal: under 500 ms)\n",
                median(signedOut.frame), median(signedIn.frame), median(signedOut.frameBase),
                spread(ratios(signedOut.frame, signedOut.frameBase), "%.2f").c_str());
    std::printf("processor time to the first frame: wyvra %.0f ms (signed in %.0f ms), bare Qt window %.0f ms, ratio %s\n",
                median(signedOut.processor), median(signedIn.processor), median(signedOut.processorBase),
                spread(ratios(signedOut.processor, signedOut.processorBase), "%.2f").c_str());
    std::printf("idle memory: wyvra %.1f MB (signed in %.1f MB), bare Qt window %.1f MB, ratio %s (goal: under 120 MB)\n",
                median(signedOut.rss), median(signedIn.rss), median(signedOut.rssBase),
                spread(ratios(signedOut.rss, signedOut.rssBase), "%.3f").c_str());
    std::printf("signed in over the bare window: first frame %s, idle memory %s (goal: 1.5)\n",
                spread(ratios(signedIn.frame, signedIn.frameBase), "%.2f").c_str(),
                spread(ratios(signedIn.rss, signedIn.rssBase), "%.3f").c_str());
    std::printf("signed in over a bare window that reads one secret through libsecret: idle memory %.1f MB over "
                "%.1f MB resident, ratio %s; %.1f MB over %.1f MB proportional (PSS), ratio %s\n",
                median(signedInOverKeyring.rss), median(signedInOverKeyring.rssBase),
                spread(ratios(signedInOverKeyring.rss, signedInOverKeyring.rssBase), "%.3f").c_str(),
                median(signedInOverKeyring.pss), median(signedInOverKeyring.pssBase),
                spread(ratios(signedInOverKeyring.pss, signedInOverKeyring.pssBase), "%.3f").c_str());
    // The splash covers the main view until it fades (from 1.0 s after the splash's first frame).
    std::printf("signed in, the main view's first frame: %.0f ms, over the bare window's first frame %s; "
                "processor time to it %.0f ms, ratio %s\n",
                median(signedIn.mainView), spread(ratios(signedIn.mainView, signedIn.frameBase), "%.2f").c_str(),
                median(signedIn.mainViewProcessor),
                spread(ratios(signedIn.mainViewProcessor, signedIn.processorBase), "%.2f").c_str());
    if (!other.isEmpty()) {
        std::printf("compared (%s, signed out): first frame %.0f ms, ratio %s; processor time %.0f ms, ratio %s; "
                    "idle memory %.1f MB, ratio %s\n",
                    qPrintable(other), median(compared.frame),
                    spread(ratios(compared.frame, compared.frameBase), "%.2f").c_str(), median(compared.processor),
                    spread(ratios(compared.processor, compared.processorBase), "%.2f").c_str(), median(compared.rss),
                    spread(ratios(compared.rss, compared.rssBase), "%.3f").c_str());
        std::printf("compared (signed in): first frame %.0f ms, ratio %s; the main view's first frame %.0f ms, ratio %s; "
                    "idle memory %.1f MB, ratio %s\n",
                    median(comparedIn.frame), spread(ratios(comparedIn.frame, comparedIn.frameBase), "%.2f").c_str(),
                    median(comparedIn.mainView), spread(ratios(comparedIn.mainView, comparedIn.frameBase), "%.2f").c_str(),
                    median(comparedIn.rss), spread(ratios(comparedIn.rss, comparedIn.rssBase), "%.3f").c_str());
    }
    std::printf("idle processor (%d to %d s after the first frame, share of one core): wyvra signed out %.2f %%, "
                "signed in %.2f %%, bare Qt window %.2f %% (goal: under 1 %%)\n",
                idleFromMs / 1000, (idleFromMs + idleWindowMs) / 1000, median(signedOutIdle), median(signedInIdle),
                median(baseIdle));
    return 0;
}
