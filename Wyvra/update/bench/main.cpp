// Verifying an update package: hashing 200 MB and checking the release signature beside
// `sha256sum` of the same file, and the longest main-thread stall meanwhile beside that of an idle
// event loop, all in one run. Goals: within 1.3x and 2x.
//
//   build/Wyvra/wyvra-update-bench [megabytes]

#include "Wyvra/update/UpdateDownloader.h"
#include "Wyvra/update/UpdateRules.h"
#include "platform/time/SerialQueue.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// Ticks every millisecond on the main thread and keeps the longest gap between two ticks.
class StallProbe final {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // The timer asks for a tick every millisecond, so a larger gap means the event loop was
        // held up. Ticks at 1, 2 and 9 ms leave 7 ms as the longest gap.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        // The state is reset on each start, so one probe can measure the verifying phase and the
        // idle phase in turn.
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        // Nanoseconds become milliseconds: 2500000 gives 2.5.
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The values come by copy, so sorting leaves the caller's order alone. The list must not be empty.
// With five values, index 2 is the middle one.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<int> run(int megabytes)
{
    QTemporaryDir folder;
    const QString path = folder.path() + u"/Wyvra-9.0.tar.xz"_s;
    {
        // The file lives in its own scope so that it is flushed and closed before anything hashes
        // it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            co_return 1;
        // The fixed seed gives the same bytes in every run of the same size, so runs can be
        // compared.
        std::mt19937_64 random(42);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < megabytes; ++i) {
            // The block is 1 MiB, a multiple of 8, so the loop fills all of its uninitialized
            // bytes.
            for (qsizetype at = 0; at + 8 <= block.size(); at += 8) {
                const quint64 value = random();
                std::memcpy(block.data() + at, &value, 8);
            }
            file.write(block);
        }
    }
    // A release signed with a key of this run.
    if (sodium_init() < 0)
        co_return 1;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
    crypto_sign_keypair(publicKey.data(), secretKey.data());
    const QString digest = UpdateDownloader::sha256OfFile(path); // also brings the file into the page cache
    // The same two strings and the same digest go into the release below, so the signature and the
    // release describe one package.
    const QByteArray text = UpdateRules::signedText(u"9.0"_s, u"900"_s, digest);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.constData()),
                         text.size(), secretKey.data());
    // Signature and key are raw bytes, so both are carried as Base64 text.
    UpdateRelease release{u"9.0"_s, u"900"_s, {}, digest, {}, {},
                          QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature.data()), signature.size()).toBase64())};
    const QString key = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publicKey.data()), publicKey.size()).toBase64());

    // An odd number of rounds gives the median a true middle value.
    constexpr int rounds = 5;
    std::vector<double> ours, theirs, stalls, idleStalls;
    StallProbe probe;
    for (int round = 0; round < rounds; ++round) {
        // sha256sum of the same file.
        QElapsedTimer timer;
        // The clock starts before the process does, so the cost of launching sha256sum is part of
        // its time.
        timer.start();
        QProcess sum;
        sum.start(u"sha256sum"_s, {path});
        // This waits without a time limit and blocks the main thread, which is harmless to the
        // figures because the probe is not running yet.
        sum.waitForFinished(-1);
        theirs.push_back(double(timer.nsecsElapsed()) / 1e6);
        // sha256sum prints the digest first and the file name after it, so only the start is
        // compared. A program that could not be started prints nothing and ends the run here.
        if (!QString::fromLatin1(sum.readAllStandardOutput()).startsWith(digest)) {
            std::fprintf(stderr, "sha256sum disagrees\n");
            co_return 1;
        }

        // Ours: the hash on the update queue, the signature, while the main thread keeps ticking.
        probe.start();
        timer.start();
        // The hash runs on the queue's side while the co_await below hands the main thread back to
        // the event loop. Without that the probe could not tick during the hashing.
        auto hashing = UpdateDownloader::fileQueue().run([path] { return UpdateDownloader::sha256OfFile(path); });
        UpdateRelease verified = release;
        // The fresh hash replaces the digest in the copy, so the signature is checked against what
        // was just read from the file.
        verified.sha256 = co_await std::move(hashing);
        const bool ok = UpdateRules::isSigned(verified, key) && *verified.sha256 == digest;
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        stalls.push_back(probe.stop());
        if (!ok) {
            std::fprintf(stderr, "verification failed\n");
            co_return 1;
        }

        // The same time of an idle event loop.
        probe.start();
        QTimer idle;
        idle.setSingleShot(true);
        // The idle phase lasts as long as this round's verification, in whole milliseconds: 187.6
        // becomes 187. Equal lengths give both phases the same chance to meet a stray delay.
        idle.start(int(ours.back()));
        co_await qCoro(&idle, &QTimer::timeout);
        idleStalls.push_back(probe.stop());
    }
    const double oursMs = median(ours), theirsMs = median(theirs);
    const double stallMs = median(stalls), idleMs = median(idleStalls);
    std::printf("package: %d MB, median of %d rounds\n", megabytes, rounds);
    std::printf("verify (hash on the update queue + signature): %8.1f ms\n", oursMs);
    std::printf("sha256sum:                                      %8.1f ms   ratio %.2f (goal <= 1.3)\n", theirsMs,
                oursMs / theirsMs);
    std::printf("longest main-thread stall while verifying:      %8.2f ms\n", stallMs);
    std::printf("longest main-thread stall of an idle loop:      %8.2f ms   ratio %.2f (goal <= 2)\n", idleMs,
                stallMs / idleMs);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and is raised to 1, so "abc" measures 1 MB. Without
    // an argument the package has 200 MB.
    const int megabytes = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 200;
    int status = 1;
    // The callback stores the result in a local of main, which stays alive because main returns
    // only after the event loop has ended.
    QCoro::connect(run(megabytes), &app, [&](int result) {
        status = result;
        QCoreApplication::exit(result);
    });
    app.exec();
    return status;
}
