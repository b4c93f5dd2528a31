// The real updater against what happens around it: a second run while one holds the folder, a
// folder that changes under a run, what killed runs left, a temporary folder behind a link, a
// full disk, and a power loss after the swap (the staged tree is flushed before it).
#include "WyvraTestPaths.h"
#include "Wyvra_Updater/RunLock.h"
#include "tests/Wyvra_Updater/UpdaterFixture.h"

#include <QDirIterator>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// Starts the updater as a child process and judges it by the version left in the program folder,
// its result record and what lies beside the folder. A test that must act in the middle of a run
// names a stop point in WYVRA_UPDATER_TEST_STOP_AT and waits with waitForStop(). It then changes
// or probes something and either writes the resume file or kills the process. Such steps go into
// onStarted where runUpdater() drives the run, while startUpdater() and finish() are paired where
// the test body itself has to overlap with it. prepare() comes before jobContent() in each test.
class UpdaterSafetyTest : public UpdaterFixture {
protected:
    // Another signed release packed into the staging folder; its job.
    QVariantMap stageRelease(const QString& version, const QString& build)
    {
        // Each version has its own tree, emptied first, so that files of an earlier packing can't
        // slip into the package.
        const QString tree = programs.path() + u"/tree-"_s + version;
        QDir(tree).removeRecursively();
        makeTree(tree, version, build);
        const QString package = stagingFolder() + u"/Wyvra-"_s + version + u".tar.xz"_s;
        QFile::remove(package);
        pack(tree, package);
        // Starts from the fixture's job, so only the fields tied to this package are replaced.
        QVariantMap job = jobContent();
        const QString digest = *updater::ReleaseFolder::sha256OfFile(package);
        job[u"dmgPath"_s] = package;
        job[u"expectedSHA256"_s] = digest;
        job[u"expectedVersion"_s] = version;
        job[u"expectedBuild"_s] = build;
        // The signature covers version, build and digest together, so it can only be made once the
        // package is finished, and changing one of the three calls for a new one.
        job[u"signature"_s] = TestUpdateKey::sign(updater::ReleaseFolder::packageSignedText(version, build, digest));
        return job;
    }
    // Written empty by the tests: its presence is the signal, not its content.
    QString resumeFile() const { return programs.path() + u"/resume"_s; }
    QString temporaryFolder() const { return programs.path() + u"/tmp"_s; }
    QStringList unpackedTrees() const
    {
        return QDir(temporaryFolder()).entryList({u"wyvra-update-*"_s}, QDir::Dirs | QDir::Hidden);
    }
};

TEST_F(UpdaterSafetyTest, ASecondRunIsRefusedWhileTheFirstHoldsTheFolder)
{
    prepare();
    writeJob(jobContent());
    // The first run stops after its version check, as a slow run would be.
    const auto first = startUpdater({u"WYVRA_UPDATER_TEST_STOP_AT=writable"_s, u"WYVRA_UPDATER_TEST_RESUME_FILE="_s + resumeFile()});
    // The job file may be overwritten only after this stop. The first run has read its own job by
    // then, which is why it still ends at 2.0 below.
    ASSERT_TRUE(waitForStop());

    // Meanwhile the application hands a newer release to a second run.
    writeJob(stageRelease(u"3.0"_s, u"30"_s));
    // Started without a stop point, so nothing but the held folder keeps this run from going on to
    // install 3.0.
    const auto second = startUpdater();
    const Run refused = finish(*second);
    // A refusal exits with 0 like a finished update, so the log line and the untouched folder have
    // to tell them apart.
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_TRUE(refused.log.contains(u"[WyvraUpdater] another update of this folder is being installed; exiting"_s))
        << refused.log.toStdString();
    EXPECT_EQ(verifiedVersion(target()), u"1.0"_s) << "the second run installed nothing";
    EXPECT_FALSE(QFile::exists(resultPath())) << "the first run's result is its own";

    writeFile(resumeFile(), "");
    const Run run = finish(*first);
    EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
    EXPECT_EQ(verifiedVersion(target()), u"2.0"_s);
    EXPECT_EQ(result().value(u"ok"_s), QVariant(true));
    EXPECT_TRUE(leftoversBeside().isEmpty()) << leftoversBeside().join(u' ').toStdString();
}

TEST_F(UpdaterSafetyTest, BothProgramsNameTheSameLockAndTheRunHoldsItToTheEnd)
{
    prepare();
    writeJob(jobContent());
    // The "verify" stop lies after the swap, so the lock is probed when the program folder has
    // already been replaced.
    const auto run = startUpdater({u"WYVRA_UPDATER_TEST_STOP_AT=verify"_s, u"WYVRA_UPDATER_TEST_RESUME_FILE="_s + resumeFile()});
    ASSERT_TRUE(waitForStop());
    const QString lock = updater::RunLock::path(target());
    // Two separate functions work out this path. If they differed, each side would lock its own
    // file and neither would keep the other out.
    EXPECT_EQ(lock, UpdateRules::updateLockPath(target()));
    // Without O_CREAT the open succeeds only if the lock file already exists.
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the attempt fail at once. A blocking call would wait for a run that is itself
    // waiting for the resume file written below.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held between the swap and its check";
    writeFile(resumeFile(), "");
    EXPECT_EQ(finish(*run).exitCode, 0);
    // A flock lasts as long as any copy of its descriptor is open, in child processes too, so the
    // updater's exit alone would not be enough for this to succeed.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "let go when the run ends";
    ::close(fd);
    // The relaunched program must not have inherited it.
    EXPECT_EQ(launchedSoon(), QStringList{target() + u"/wyvra"_s});
}

TEST_F(UpdaterSafetyTest, AFolderThatBecameNewerUnderTheRunIsNotReplaced)
{
    prepare();
    writeJob(jobContent());
    // Someone who ignores the lock installs 3.0 while the run waits to swap in 2.0.
    onStarted = [this](QProcess&) {
        // On failure ASSERT_TRUE leaves only this lambda; the test body still goes on after
        // runUpdater().
        ASSERT_TRUE(waitForStop());
        QDir(target()).removeRecursively();
        makeTree(target(), u"3.0"_s, u"30"_s);
        writeFile(resumeFile(), "");
    };
    // The job was newer than 1.0 when the run began, so only a comparison made after the "swap"
    // stop can notice build 30 against its 20.
    const Run run = runUpdater({u"WYVRA_UPDATER_TEST_STOP_AT=swap"_s, u"WYVRA_UPDATER_TEST_RESUME_FILE="_s + resumeFile()});

    EXPECT_EQ(verifiedVersion(target()), u"3.0"_s) << run.log.toStdString();
    EXPECT_EQ(result().value(u"ok"_s), QVariant(false));
    EXPECT_EQ(result().value(u"failureReason"_s).toString(),
              u"The update (2.0 (20)) isn't newer than the installed version (3.0 (30))."_s);
    // "rejected" is false here and on a full disk, yet the package is deleted here and kept there,
    // so the flag alone doesn't tell what becomes of the package.
    EXPECT_EQ(result().value(u"rejected"_s), QVariant(false));
    EXPECT_FALSE(QFile::exists(packagePath())) << "an older package is of no use any more";
    EXPECT_TRUE(leftoversBeside().isEmpty()) << leftoversBeside().join(u' ').toStdString();
}

TEST_F(UpdaterSafetyTest, TheNextRunRemovesWhatKilledRunsLeftAndNothingAnotherRunHolds)
{
    QDir().mkpath(temporaryFolder());
    // Both runs share this private folder, so the second can find what the first left and the
    // count of trees isn't disturbed by other programs.
    const QString tmp = u"TMPDIR="_s + temporaryFolder();
    prepare();
    writeJob(jobContent());
    onStarted = [this](QProcess& process) {
        ASSERT_TRUE(waitForStop());
        // kill() sends SIGKILL, which can't be caught, so the updater gets no chance to clean up.
        process.kill();
    };
    runUpdater({tmp, u"WYVRA_UPDATER_TEST_STOP_AT=quit"_s});
    // Otherwise the second run would be killed as well.
    onStarted = nullptr;
    ASSERT_EQ(unpackedTrees().size(), 1) << "the killed run left its unpacked tree";
    ASSERT_FALSE(leftoversBeside().isEmpty()) << "and its staged copy";

    // The tree of a run that is still going (for another program folder) is held, and stays.
    const QString held = temporaryFolder() + u"/wyvra-update-HELD"_s;
    QDir().mkpath(held + u"/wyvra"_s);
    // The folder itself is locked, not a file in it. Read-only is enough, since flock needs no
    // write access.
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Taken before the run starts and closed only after it has ended, so the tree counts as held
    // throughout.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    QFile::remove(stoppedFile());
    writeJob(jobContent());
    const Run run = runUpdater({tmp});
    ::close(fd);
    EXPECT_EQ(result().value(u"ok"_s), QVariant(true)) << run.log.toStdString();
    EXPECT_EQ(verifiedVersion(target()), u"2.0"_s);
    // An exact match shows three things: the killed run's tree is gone, the held one stayed, and
    // this run removed its own.
    EXPECT_EQ(unpackedTrees(), QStringList{u"wyvra-update-HELD"_s});
    EXPECT_TRUE(leftoversBeside().isEmpty()) << leftoversBeside().join(u' ').toStdString();
}

TEST_F(UpdaterSafetyTest, ATemporaryFolderReachedThroughALinkUnpacks)
{
    QDir().mkpath(temporaryFolder());
    const QString link = programs.path() + u"/tmp-link"_s;
    ASSERT_TRUE(QFile::link(temporaryFolder(), link));
    prepare();
    writeJob(jobContent());
    const Run run = runUpdater({u"TMPDIR="_s + link});
    EXPECT_EQ(result().value(u"ok"_s), QVariant(true)) << run.log.toStdString() << result().value(u"failureReason"_s).toString().toStdString();
    EXPECT_EQ(verifiedVersion(target()), u"2.0"_s);
    // Looks in the real folder, which is where anything unpacked through the link ends up.
    EXPECT_TRUE(unpackedTrees().isEmpty());
}

TEST_F(UpdaterSafetyTest, AFullDiskKeepsThePackageAndSaysSo)
{
    // A file too large for what the run may write, as on a full disk.
    prepare([](const QString& tree) { writeFile(tree + u"/lib/large.bin"_s, QByteArray(2 << 20, 'w')); });
    writeJob(jobContent());
    childSetup = [] {
        // The limit is per file: 524,288 bytes, a quarter of the 2,097,152 in large.bin. The
        // package stays below it because a run of one repeated byte compresses to very little.
        const rlimit limit{512 * 1024, 512 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
    };
    const Run run = runUpdater();

    EXPECT_EQ(result().value(u"ok"_s), QVariant(false)) << run.log.toStdString();
    EXPECT_EQ(result().value(u"failureReason"_s).toString(),
              u"There isn't enough disk space to install the update. Free some space and try again."_s);
    EXPECT_EQ(result().value(u"rejected"_s), QVariant(false));
    EXPECT_TRUE(QFile::exists(packagePath())) << "a verified package is kept for the next try";
    EXPECT_EQ(verifiedVersion(target()), u"1.0"_s);
}

TEST_F(UpdaterSafetyTest, EveryStagedFileAndFolderIsFlushedBeforeTheSwap)
{
    prepare();
    writeJob(jobContent());
    const QString syncLog = programs.path() + u"/synced.txt"_s;
    QSet<QString> staged;
    QSet<QString> synced;
    onStarted = [&](QProcess&) {
        ASSERT_TRUE(waitForStop());
        // The staged copy's name starts with a dot, so QDir::Hidden is needed to see it.
        const QStringList copies = QDir(programs.path()).entryList({u".wyvra-update-*"_s}, QDir::Dirs | QDir::Hidden);
        ASSERT_EQ(copies.size(), 1);
        // As the kernel names them.
        const QString copy = QFileInfo(programs.path() + u'/' + copies.first()).canonicalFilePath();
        // The iterator lists only what is inside the folder, so the folder itself is added by
        // hand.
        staged << copy;
        QDirIterator it(copy, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Opening a link leads to its target, so a link has no flush of its own to look for.
            if (!QFileInfo(path).isSymLink())
                staged << path;
        }
        QFile log(syncLog);
        // A log that can't be opened leaves the set empty, and the checks below then fail instead
        // of passing unnoticed. It is read while the run is still stopped, so a later flush can't
        // count.
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    synced << QString::fromUtf8(line);
        writeFile(resumeFile(), "");
    };
    // A sanitized updater needs its sanitizer's runtime loaded before the log.
    QString preload = QStringLiteral(WYVRA_UPDATER_SYNC_LOG);
    // LD_PRELOAD loads its entries in order, separated by colons: "runtime:log". An empty runtime
    // leaves the log alone.
    if (const QString runtime = QStringLiteral(WYVRA_SANITIZER_RUNTIME); !runtime.isEmpty())
        preload.prepend(runtime + u':');
    const Run run = runUpdater({u"LD_PRELOAD="_s + preload, u"WYVRA_TEST_SYNC_LOG="_s + syncLog,
                                u"WYVRA_UPDATER_TEST_STOP_AT=swap"_s, u"WYVRA_UPDATER_TEST_RESUME_FILE="_s + resumeFile()});
    EXPECT_EQ(result().value(u"ok"_s), QVariant(true)) << run.log.toStdString();
    // Guards the loop below, which would pass without checking anything if no staged paths had
    // been found.
    ASSERT_GT(staged.size(), 4);
    for (const QString& path : std::as_const(staged))
        EXPECT_TRUE(synced.contains(path)) << "not flushed before the swap: " << path.toStdString();
}

} // namespace
} // namespace wyvra::testing
