// Starts the real wyvra several times and prints how long it takes to its first frame and how much
// memory it holds once idle, each against a bare Qt Widgets window started the same way in the
// same run. Usage: wyvra-startup-benchmark [runs] (default 5).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int idleMilliseconds = 3000;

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

std::optional<Sample> measure(const QString& program)
{
    QTemporaryDir root; // a first start: no data yet
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WYVRA_DATA_ROOT"), root.path());
    environment.insert(QStringLiteral("WYVRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QElapsedTimer clock;
    clock.start();
    process.start(program);
    if (!process.waitForStarted())
        return std::nullopt;
    QByteArray output;
    while (!output.contains("first frame")) {
        if (!process.waitForReadyRead(20000))
            return std::nullopt;
        output += process.readAllStandardOutput();
    }
    Sample sample;
    sample.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
    QThread::msleep(idleMilliseconds);
    sample.idleRssMb = residentMb(process.processId()).value_or(0);
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return sample;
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

    std::vector<double> wyvraFrame, wyvraRss, baseFrame, baseRss;
    for (int run = 0; run < runs; ++run) {
        // Alternating spreads the machine's ups and downs over both.
        const auto base = measure(baseline);
        const auto app = measure(wyvra);
        if (!base || !app) {
            std::fprintf(stderr, "a program did not show its first frame\n");
            return 1;
        }
        baseFrame.push_back(base->firstFrameMs);
        baseRss.push_back(base->idleRssMb);
        wyvraFrame.push_back(app->firstFrameMs);
        wyvraRss.push_back(app->idleRssMb);
    }
    const double frame = median(wyvraFrame), frameBase = median(baseFrame);
    const double rss = median(wyvraRss), rssBase = median(baseRss);
    std::printf("runs: %d (medians)\n", runs);
    std::printf("first frame: wyvra %.0f ms, bare Qt window %.0f ms, ratio %.2f (goal: under 500 ms)\n", frame,
                frameBase, frame / frameBase);
    std::printf("idle memory: wyvra %.1f MB, bare Qt window %.1f MB, ratio %.2f (goal: under 120 MB)\n", rss,
                rssBase, rss / rssBase);
    return 0;
}
