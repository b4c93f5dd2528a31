/*
 * Builds signed program trees, packages and update jobs on disk, runs the updater on them as a
 * child process and reads back what it left. A test calls prepare() first, then jobContent() and
 * writeJob(), then runUpdater(), and afterwards looks at result(), verifiedVersion(), the launch
 * log and the leftovers. prepare() keeps the offered version and build in fields that jobContent()
 * signs, so the order of these two matters. Settings travel to the updater through its
 * environment, and the programs it starts answer through a log file whose path they inherit.
 */
#pragma once

#include "WyvraTestPaths.h"
#include "Wyvra/update/PropertyListXml.h"
#include "Wyvra_Updater/ReleaseFolder.h"
#include "tests/Wyvra/update/UpdateFixture.h"
#include "tests/support/ReleasePackage.h"
#include "tests/support/TestUpdateKey.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

#include <functional>
#include <memory>

namespace wyvra::testing {

// One installed program folder, one staged package and the real updater (the test build) in the
// hand-off folder, all inside the test's own folders. The trees' wyvra and wyvra-assistant are a
// tiny program that notes its starts and quits on SIGTERM.
class UpdaterFixture : public UpdateFixture {
protected:
    UpdaterFixture()
    {
        launchLog = programs.path() + QStringLiteral("/launches.txt");
        // Set in the test's own process, so that programs a test starts directly inherit it, and
        // so does the updater, whose environment startUpdater() copies from this one.
        qputenv("WYVRA_TEST_LAUNCH_LOG", launchLog.toUtf8());
    }
    ~UpdaterFixture() override
    {
        // The programs started by the updater are no children of the test, so their pids come from
        // the log. This body runs before the base class's members are destroyed. SIGKILL is used
        // because a copy may have been told to ignore SIGTERM.
        for (const qint64 pid : launchedPids())
            ::kill(pid_t(pid), SIGKILL);
        qunsetenv("WYVRA_TEST_LAUNCH_LOG");
    }

    // A signed program folder of `version` and `build`; `change` may alter it before or after signing.
    static void makeTree(const QString& folder, const QString& version, const QString& build,
                         const std::function<void(const QString&)>& beforeSigning = {})
    {
        QDir().mkpath(folder + QStringLiteral("/lib"));
        for (const char* name : {"wyvra", "wyvra-assistant"}) {
            // QFile::copy() doesn't overwrite, so a program left by an earlier call must go first.
            const QString path = folder + u'/' + QString::fromLatin1(name);
            QFile::remove(path);
            QFile::copy(QStringLiteral(WYVRA_UPDATER_TEST_APP), path);
            ::chmod(QFile::encodeName(path).constData(), 0755);
        }
        writeFile(folder + QStringLiteral("/lib/version.txt"), version.toUtf8());
        // The link's target is relative, so it still points inside the folder after the tree is
        // unpacked or renamed elsewhere.
        QFile::link(QStringLiteral("lib/version.txt"), folder + QStringLiteral("/VERSION"));
        // Runs while the tree is still unsigned, so what it changes becomes part of the signed
        // contents. A change made after makeTree() returns needs another sign() or the folder no
        // longer verifies.
        if (beforeSigning)
            beforeSigning(folder);
        sign(folder, version, build);
    }

    // Writes release.json for what the folder holds and signs it with the test key.
    static void sign(const QString& folder, const QString& version, const QString& build)
    {
        ReleasePackage::signFolder(folder, version, build, TestUpdateKey::sign);
    }
    // A failed assertion ends only this method; the test is marked as failed, but the caller goes
    // on.
    static void pack(const QString& folder, const QString& package) { ASSERT_TRUE(ReleasePackage::pack(folder, package)); }

    QString target() const { return programFolder(); }
    QString updaterCopy() { return handOffFolder() + QStringLiteral("/wyvra-updater"); }
    QString packagePath() { return stagingFolder() + QStringLiteral("/Wyvra-2.0.tar.xz"); }
    QString resultPath() { return handOffFolder() + QStringLiteral("/update-result.plist"); }
    QString jobPath() { return handOffFolder() + QStringLiteral("/pending-update.plist"); }

    // Installed 1.0 (10), staged 2.0 (20), the updater in the hand-off folder; `offered` may change
    // the new tree before it is signed and packed.
    void prepare(const std::function<void(const QString&)>& offered = {}, const QString& version = QStringLiteral("2.0"),
                 const QString& build = QStringLiteral("20"))
    {
        // Tests call this in a loop, and an earlier round may have left 2.0 here or a damaged
        // tree. The result file, the stopped-at file and the launch log are not cleared by this
        // method.
        QDir(target()).removeRecursively();
        makeTree(target(), QStringLiteral("1.0"), QStringLiteral("10"));
        const QString newTree = programs.path() + QStringLiteral("/new-tree");
        QDir(newTree).removeRecursively();
        makeTree(newTree, version, build, offered);
        QFile::remove(packagePath());
        pack(newTree, packagePath());
        QDir().mkpath(handOffFolder());
        // Removed first for the same reason as in makeTree(): the copy would fail on an existing
        // file.
        QFile::remove(updaterCopy());
        QFile::copy(QStringLiteral(WYVRA_UPDATER_TESTBUILD), updaterCopy());
        ::chmod(QFile::encodeName(updaterCopy()).constData(), 0700);
        // Kept for jobContent(), so that the job names the same version and build as the packed
        // tree.
        offeredVersion = version;
        offeredBuild = build;
    }

    // Describes the package as it is on disk at the time of the call: replace the package first
    // and the digest and signature fit the new one. Entries changed in the returned map are not
    // signed again, which is how tests make a job that contradicts its signature.
    QVariantMap jobContent()
    {
        // With the package gone there is nothing to hash; 64 zeros keep the key present, so the
        // job still reads as a job and the run gets as far as the missing package.
        const QString digest = updater::ReleaseFolder::sha256OfFile(packagePath()).value_or(QString(64, u'0'));
        return QVariantMap{
            {QStringLiteral("token"), QStringLiteral("0F4D5B2A-9C1E-4E7B-8A3D-5C6F7E8D9A0B")},
            {QStringLiteral("createdAt"), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0},
            {QStringLiteral("dmgPath"), packagePath()},
            {QStringLiteral("expectedSHA256"), digest},
            {QStringLiteral("targetBundlePath"), target()},
            {QStringLiteral("expectedVersion"), offeredVersion},
            {QStringLiteral("expectedBuild"), offeredBuild},
            {QStringLiteral("relaunch"), true},
            {QStringLiteral("signature"),
             TestUpdateKey::sign(updater::ReleaseFolder::packageSignedText(offeredVersion, offeredBuild, digest))},
        };
    }
    void writeJob(const QVariantMap& content) { writeFile(jobPath(), *PropertyListXml::write(content)); }

    struct Run {
        // Stays -1 for a run that ended by a signal, so it can't be mistaken for the updater's own
        // 0 or 1.
        int exitCode = -1;
        bool finished = false;
        QString log;
    };
    // Starts the updater in the hand-off folder with the test build's settings (and `settings`,
    // "NAME=value" each) without waiting for it.
    std::unique_ptr<QProcess> startUpdater(const QStringList& settings = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WYVRA_UPDATER_TEST_KEY"), TestUpdateKey::publicKey());
        environment.insert(QStringLiteral("WYVRA_UPDATER_TEST_QUIT_MS"), QStringLiteral("3000"));
        environment.insert(QStringLiteral("WYVRA_UPDATER_TEST_FORCE_MS"), QStringLiteral("2000"));
        environment.insert(QStringLiteral("WYVRA_UPDATER_TEST_STOPPED_FILE"), stoppedFile());
        // Applied after the defaults, so a test's value wins: "WYVRA_UPDATER_TEST_QUIT_MS=500"
        // replaces 3000. The name ends at the first "=", and the value may contain more of them.
        for (const QString& setting : settings)
            environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        process->setProcessEnvironment(environment);
        process->setProgram(updaterCopy());
        process->setWorkingDirectory(handOffFolder());
        if (childSetup)
            process->setChildProcessModifier(childSetup);
        process->start();
        // The callers' callbacks and waits need a process that is already running.
        process->waitForStarted();
        return process;
    }
    // Runs the updater as startUpdater() does and waits for it.
    Run runUpdater(const QStringList& settings = {}, int waitMs = 30'000)
    {
        const auto process = startUpdater(settings);
        // Called between start and wait, so a test can change files or kill the updater while it
        // is held at a step. The time spent here doesn't count towards waitMs.
        if (onStarted)
            onStarted(*process);
        return finish(*process, waitMs);
    }
    static Run finish(QProcess& process, int waitMs = 30'000)
    {
        Run run;
        run.finished = process.waitForFinished(waitMs);
        if (!run.finished) {
            // A hung updater is ended and waited for, so that the exit status and the whole of its
            // error output are final when they are read below.
            process.kill();
            process.waitForFinished();
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.log = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    // Waits until the updater has stopped at its named step.
    bool waitForStop() const
    {
        // Up to 400 looks 25 ms apart, about 10 seconds.
        for (int i = 0; i < 400 && !QFile::exists(stoppedFile()); ++i)
            QThread::msleep(25);
        return QFile::exists(stoppedFile());
    }
    // Lies beside the program folder, not in it, where an unlisted file would break the
    // verification. It outlives a run, so a test that stops the updater repeatedly must remove it
    // in between.
    QString stoppedFile() const { return programs.path() + QStringLiteral("/stopped-at"); }
    std::function<void(QProcess&)> onStarted;
    std::function<void()> childSetup; // in the updater's process before it runs

    QVariantMap result()
    {
        QFile file(resultPath());
        // Without a result the map is empty, and its missing "ok" equals neither true nor false,
        // so both kinds of check fail.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return PropertyListXml::read(file.readAll()).value_or(QVariant()).toMap();
    }

    // The version the folder verifies as, or "" when it does not verify.
    static QString verifiedVersion(const QString& folder)
    {
        const auto release = updater::ReleaseFolder::verify(folder, TestUpdateKey::publicKey());
        return release ? release->version : QString();
    }

    QList<qint64> launchedPids() const
    {
        QList<qint64> pids;
        QFile file(launchLog);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    pids << line.split(' ').last().toLongLong();
        return pids;
    }
    QStringList launchedPrograms() const
    {
        // Hides the fixture's `programs` folder inside this method.
        QStringList programs;
        QFile file(launchLog);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    programs << QString::fromUtf8(line.left(line.lastIndexOf(' ')));
        return programs;
    }
    // Waits a little for a started program to note itself.
    QStringList launchedSoon(int count = 1) const
    {
        // At most 50 pauses of 50 ms, 2.5 seconds. The list may still be shorter than `count`, so
        // callers check it. Copies the test itself started count too.
        for (int i = 0; i < 50 && launchedPrograms().size() < count; ++i)
            QThread::msleep(50);
        return launchedPrograms();
    }
    QStringList leftoversBeside() const
    {
        QStringList names;
        // QDir::Hidden is needed because the work folders' names begin with a dot.
        for (const QString& name : QDir(programs.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (name.startsWith(QStringLiteral(".wyvra-")) || name.endsWith(QStringLiteral(".old")))
                names << name;
        return names;
    }

    QString launchLog;
    QString offeredVersion;
    QString offeredBuild;
};

} // namespace wyvra::testing
