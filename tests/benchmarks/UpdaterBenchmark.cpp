// wyvra-updater-bench [MB]: the updater installing a program folder of MB megabytes (default
// 100): the whole run, and the time Wyvra is closed (from the quit request to the new start),
// each beside `tar -xJf` of the same package in the same run.
#include "WyvraTestPaths.h"
#include "Wyvra_Updater/ReleaseFolder.h"
#include "Wyvra/update/PropertyListXml.h"
#include "tests/support/ReleasePackage.h"
#include "tests/support/TestUpdateKey.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::testing;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// A program folder: the test program as wyvra and wyvra-assistant, and `megabytes` of libraries
// that compress about as well as machine code does.
void makeFolder(const QString& folder, const QString& version, int megabytes)
{
    QDir().mkpath(folder + u"/lib"_s);
    for (const char* name : {"wyvra", "wyvra-assistant"}) {
        QFile::copy(QStringLiteral(WYVRA_UPDATER_TEST_APP), folder + u'/' + QString::fromLatin1(name));
        ::chmod(QFile::encodeName(folder + u'/' + QString::fromLatin1(name)).constData(), 0755);
    }
    // A fixed start value gives the same bytes on every run and in both folders, so results from
    // different runs can be compared.
    quint32 state = 0x5EED;
    // Files hold up to 4 MB each. For 10 MB the sizes are 4, 4 and 2; for 100 MB there are 25 full
    // files and a 26th of size 0, which is not written.
    for (int file = 0; file < megabytes / 4 + 1; ++file) {
        QByteArray bytes;
        const int size = std::min(4, megabytes - file * 4) << 20;
        bytes.reserve(size);
        while (bytes.size() < size) {
            // Multiplier and increment are both odd, so the lowest bit flips at each step and the
            // two kinds of byte strictly alternate.
            state = state * 1664525u + 1013904223u;
            // Half the bytes drawn from a small alphabet, half random: neither free nor impossible to pack.
            bytes.append(char((state >> 24) & ((state & 1) ? 0xFF : 0x0F)));
        }
        if (size > 0)
            writeFile(folder + u"/lib/part%1.so"_s.arg(file), bytes);
    }
    // Signing comes last, when the programs and libraries it has to cover are all in place.
    ReleasePackage::signFolder(folder, version, u"1"_s, TestUpdateKey::sign);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1 MB.
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    QTemporaryDir root;
    const QString target = root.path() + u"/programs/wyvra"_s;
    const QString handOff = root.path() + u"/data/Wyvra/Updater"_s;
    const QString staging = root.path() + u"/data/Wyvra/Updates"_s;
    QDir().mkpath(handOff);
    QDir().mkpath(staging);
    std::printf("Making a %d MB program folder and its package…\n", megabytes);
    makeFolder(target, u"1.0"_s, megabytes);
    const QString offered = root.path() + u"/offered"_s;
    makeFolder(offered, u"2.0"_s, megabytes);
    const QString package = staging + u"/Wyvra-2.0.tar.xz"_s;
    ReleasePackage::pack(offered, package);

    // Baseline: tar unpacking the same package.
    const QString unpacked = root.path() + u"/tar"_s;
    // tar's -C needs a folder that already exists.
    QDir().mkpath(unpacked);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(u"tar"_s, {u"-xJf"_s, package, u"-C"_s, unpacked});
    const double tarMs = double(timer.nsecsElapsed()) / 1e6;

    const QString updater = handOff + u"/wyvra-updater"_s;
    QFile::copy(QStringLiteral(WYVRA_UPDATER_TESTBUILD), updater);
    ::chmod(QFile::encodeName(updater).constData(), 0700);
    const QString digest = *updater::ReleaseFolder::sha256OfFile(package);
    // The signature is made over the same version, build and digest that the job lists, so a
    // change to one of these fields must be made in the signed text too.
    const QVariantMap job{
        {u"token"_s, u"BENCH"_s},
        {u"createdAt"_s, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0},
        {u"dmgPath"_s, package},
        {u"expectedSHA256"_s, digest},
        {u"targetBundlePath"_s, target},
        {u"expectedVersion"_s, u"2.0"_s},
        {u"expectedBuild"_s, u"1"_s},
        {u"relaunch"_s, true},
        {u"signature"_s, TestUpdateKey::sign(updater::ReleaseFolder::packageSignedText(u"2.0"_s, u"1"_s, digest))},
    };
    writeFile(handOff + u"/pending-update.plist"_s, *PropertyListXml::write(job));

    const QString launches = root.path() + u"/launches.txt"_s;
    // Set in this process before anything starts, so the old program inherits it and the updater
    // gets it through the copied environment below.
    qputenv("WYVRA_TEST_LAUNCH_LOG", launches.toUtf8());
    QProcess running;
    running.start(target + u"/wyvra"_s);
    running.waitForStarted();
    QElapsedTimer closed;
    // The clock starts when this process handles the old program's exit, which is why the wait
    // below keeps processing events instead of blocking on the updater.
    QObject::connect(&running, &QProcess::finished, [&] { closed.start(); });

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Goes only into the updater's environment, and must be the public half of the key that signed
    // the folders and the job.
    environment.insert(u"WYVRA_UPDATER_TEST_KEY"_s, TestUpdateKey::publicKey());
    run.setProcessEnvironment(environment);
    timer.restart();
    run.start(updater);
    run.waitForStarted();
    while (run.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents();
        QThread::usleep(500);
    }
    const double runMs = double(timer.nsecsElapsed()) / 1e6;
    // The new start notes itself as the second line.
    for (int i = 0; i < 20000; ++i) {
        QFile file(launches);
        if (file.open(QIODevice::ReadOnly) && file.readAll().count('\n') >= 2)
            break;
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    // Stays at -1 if the old program's exit was never seen.
    const double closedMs = closed.isValid() ? double(closed.nsecsElapsed()) / 1e6 : -1;
    // The first check keeps the second from reading a result that is not there.
    const bool ok = updater::ReleaseFolder::verify(target, TestUpdateKey::publicKey()).has_value()
                    && updater::ReleaseFolder::verify(target, TestUpdateKey::publicKey())->version == u"2.0"_s;
    // Ends the program the updater started, by the process id it noted.
    QFile noted(launches);
    if (noted.open(QIODevice::ReadOnly))
        for (const QByteArray& line : noted.readAll().split('\n'))
            if (const qint64 pid = line.split(' ').last().toLongLong(); pid > 0 && pid != running.processId())
                ::kill(pid_t(pid), SIGKILL);

    std::printf("installed: %s\n", ok ? "yes" : "NO");
    std::printf("tar -xJf (baseline)   %8.1f ms\n", tarMs);
    std::printf("whole updater run     %8.1f ms   %.2f× the baseline (goal: within 2×)\n", runMs, runMs / tarMs);
    std::printf("Wyvra closed          %8.1f ms   %.2f× the baseline (goal: within 0.5×)\n", closedMs, closedMs / tarMs);
    // Only the verified installation decides the exit code; a missed time goal shows in the
    // printed figures alone.
    return ok ? 0 : 1;
}
