// The real updater, run as its own process on test trees: the pipeline's outcomes, what each
// leaves behind, the relaunch, and the watchdog.
#include "WyvraTestPaths.h"
#include "tests/Wyvra_Updater/UpdaterFixture.h"

#include <QProcess>

#include "tests/support/EventLoopWait.h"

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// Each test gets a new fixture object, but the cases looped inside one test share its folders and
// launch log, so the loops clear the result file themselves.
class UpdaterRunTest : public UpdaterFixture {};

TEST_F(UpdaterRunTest, InstallsTheNewFolderQuitsTheOldCopyAndStartsTheNewOne)
{
    prepare();
    writeJob(jobContent());
    QProcess running;
    running.start(target() + u"/wyvra"_s);
    ASSERT_TRUE(running.waitForStarted());
    // Waits for the old copy's line in the log, so that it comes first and the relaunched copy's
    // line comes last.
    launchedSoon();

    const Run run = runUpdater();

    EXPECT_TRUE(run.finished);
    // Zero says only that the run came to its own end; the failures further down end with 0 as
    // well. Whether the update was installed is told by the result file.
    EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
    EXPECT_TRUE(running.waitForFinished(5000)) << "the running copy inside the folder was asked to quit";
    EXPECT_EQ(verifiedVersion(target()), u"2.0"_s);
    const QVariantMap answer = result();
    EXPECT_EQ(answer.value(u"ok"_s), QVariant(true));
    EXPECT_EQ(answer.value(u"version"_s), QVariant(u"2.0"_s));
    EXPECT_EQ(answer.value(u"build"_s), QVariant(u"20"_s));
    EXPECT_EQ(answer.value(u"failureReason"_s), QVariant(QString()));
    EXPECT_EQ(answer.value(u"rejected"_s), QVariant(false));
    // The values of these two are not fixed, so only their presence is checked.
    EXPECT_TRUE(answer.contains(u"notes"_s) && answer.contains(u"finishedAt"_s));
    EXPECT_FALSE(QFile::exists(packagePath())) << "an installed package is removed";
    EXPECT_FALSE(QFile::exists(jobPath()));
    EXPECT_TRUE(leftoversBeside().isEmpty()) << leftoversBeside().join(u' ').toStdString();
    // Two entries: the copy started above and the one the updater started after the swap.
    const QStringList launched = launchedSoon(2);
    // Must stop the test on a mismatch, since last() needs a list that isn't empty.
    ASSERT_EQ(launched.size(), 2);
    EXPECT_EQ(launched.last(), target() + u"/wyvra"_s);
}

TEST_F(UpdaterRunTest, WithoutAJobItEndsAndWritesNothing)
{
    // Everything but the job is in place, so the missing job is the one reason for the run to end
    // early.
    prepare();
    const Run run = runUpdater();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.log.contains(u"[WyvraUpdater] no pending job; exiting"_s)) << run.log.toStdString();
    EXPECT_FALSE(QFile::exists(resultPath()));
}

// A job that can't be accepted is treated like no job at all: the same log line and exit code 0.
// The job file goes, so the next start doesn't meet it again, and no result is written.
TEST_F(UpdaterRunTest, AJobThatIsNoJobIsDeletedAndAnswersNothing)
{
    struct Case {
        const char* name;
        std::function<void(QVariantMap&)> change;
    };
    // Each change is applied to an otherwise valid job, so the run can be turned away for that one
    // reason.
    const std::vector<Case> cases{
        {"a required key missing", [this](QVariantMap& job) { job.remove(u"dmgPath"_s); }},
        {"createdAt as a date", [this](QVariantMap& job) { job[u"createdAt"_s] = QDateTime::currentDateTimeUtc(); }},
        {"a package outside the staging folder",
         [this](QVariantMap& job) {
             // The copy has the same bytes, so digest and signature still fit; only its place is
             // wrong.
             const QString elsewhere = programs.path() + u"/Wyvra-2.0.tar.xz"_s;
             QFile::copy(packagePath(), elsewhere);
             job[u"dmgPath"_s] = elsewhere;
         }},
        {"a package reached through a link",
         [this](QVariantMap& job) {
             // The link lies in the staging folder and leads to the right package, so neither the
             // folder nor the contents explain the refusal, only the link itself.
             const QString link = stagingFolder() + u"/link.tar.xz"_s;
             QFile::link(packagePath(), link);
             job[u"dmgPath"_s] = link;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        QFile::remove(resultPath());
        QVariantMap job = jobContent();
        c.change(job);
        writeJob(job);
        const Run run = runUpdater();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.log.contains(u"no pending job"_s)) << run.log.toStdString();
        EXPECT_FALSE(QFile::exists(jobPath()));
        EXPECT_FALSE(QFile::exists(resultPath()));
        // The job was dropped before anything touched the installed folder.
        EXPECT_EQ(verifiedVersion(target()), u"1.0"_s);
    }
}

// Each failure: its result, whether the package stays and what is started again.
TEST_F(UpdaterRunTest, EachFailureReportsItsReasonAndKeepsOrDropsThePackage)
{
    // The order of the hooks decides what is signed: `before` changes the disk ahead of
    // jobContent(), `job` changes the finished map after it. Either may be empty.
    struct Case {
        const char* name;
        std::function<void()> before;   // after prepare()
        std::function<void(QVariantMap&)> job;
        // Empty when the text ends in details of the unpacking; then only its fixed beginning is
        // compared.
        QString reason;
        bool rejected;
        bool packageKept;
    };
    // Changes a listed file without signing again, so the folder no longer matches its list.
    const auto tamper = [](const QString& folder) { UpdaterFixture::writeFile(folder + u"/lib/version.txt"_s, "changed"); };
    // The first two failures lie in the request or the installed folder, and the package stays for
    // another try. In the others it is missing or unusable and is gone afterwards, yet none of
    // them counts as rejected. The stale job is 600 seconds old, and the signature case claims 2.1
    // while the signature covers 2.0.
    const std::vector<Case> cases{
        {"a stale job", {}, [](QVariantMap& job) { job[u"createdAt"_s] = double(QDateTime::currentSecsSinceEpoch() - 600); },
         u"The update request expired before it could be installed."_s, false, true},
        {"an installed folder that doesn't verify", [this, tamper] { tamper(target()); }, {},
         u"The installed copy of Wyvra couldn't be verified, so it wasn't replaced."_s, false, true},
        {"the package gone", [this] { QFile::remove(packagePath()); }, {},
         u"The downloaded update was no longer on disk."_s, false, false},
        {"another digest", {}, [](QVariantMap& job) { job[u"expectedSHA256"_s] = QString(64, u'0'); },
         u"The downloaded update didn't match its expected contents."_s, false, false},
        {"a release signature over other contents", {},
         [](QVariantMap& job) { job[u"expectedVersion"_s] = u"2.1"_s; },
         u"The update wasn't signed by Wyvra, so it was not installed. The release's signature doesn't match the package."_s,
         false, false},
        {"not an archive",
         [this] { writeFile(packagePath(), QByteArray(4096, 'x')); }, {},
         {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        // prepare() leaves an earlier case's result in place, and it could pass for this one's.
        QFile::remove(resultPath());
        if (c.before)
            c.before();
        // Read after `before`, so a package replaced there is hashed and signed as it now stands.
        QVariantMap job = jobContent();
        if (QFile::exists(packagePath()) && c.name == std::string("not an archive")) {
            // The digest and signature must pass for the unpacking to be reached.
            const QString digest = *updater::ReleaseFolder::sha256OfFile(packagePath());
            job[u"expectedSHA256"_s] = digest;
            job[u"signature"_s] = TestUpdateKey::sign(updater::ReleaseFolder::packageSignedText(u"2.0"_s, u"20"_s, digest));
        }
        // Comes last, so its changes are not covered by the signature.
        if (c.job)
            c.job(job);
        writeJob(job);
        const Run run = runUpdater();
        EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
        const QVariantMap answer = result();
        EXPECT_EQ(answer.value(u"ok"_s), QVariant(false));
        if (c.reason.isEmpty())
            EXPECT_TRUE(answer.value(u"failureReason"_s).toString().startsWith(u"The update image couldn't be opened. "_s))
                << answer.value(u"failureReason"_s).toString().toStdString();
        else
            EXPECT_EQ(answer.value(u"failureReason"_s).toString(), c.reason);
        EXPECT_EQ(answer.value(u"rejected"_s), QVariant(c.rejected));
        // The answer repeats the version the job asked for, 2.1 in the signature case, not the one
        // in the package.
        EXPECT_EQ(answer.value(u"version"_s), job.value(u"expectedVersion"_s));
        EXPECT_EQ(QFile::exists(packagePath()), c.packageKept);
        EXPECT_TRUE(run.log.contains(u"[WyvraUpdater] FAILED: "_s));
        // The log is never cleared between the cases, so a start in an earlier case would show
        // here too.
        EXPECT_TRUE(launchedPrograms().isEmpty()) << "nothing was quit, so nothing is started";
        EXPECT_TRUE(leftoversBeside().isEmpty());
    }
}

// Here the job, its digest and its signature are in order and the fault is in the package's own
// contents. That sets `rejected`, unlike the failures in the test above, and the package is
// removed.
TEST_F(UpdaterRunTest, ARefusedPackageIsRejectedSoItIsNeverOfferedAgain)
{
    // `offered` alters the tree before signing, so its list matches what is packed; `afterSigning`
    // alters it later, so the list doesn't.
    struct Case {
        const char* name;
        std::function<void(const QString&)> offered; // the new tree before it is signed
        std::function<void(const QString&)> afterSigning;
        QString version;
        QString build;
        QString reason;
    };
    // The last two cases show how versions compare: 1.0.0 (10) equals 1.0 (10), and 1.0b3 (99) is
    // older than 1.0 (10) although its build is higher, so the build can't outweigh the version.
    const std::vector<Case> cases{
        {"no wyvra in the package", [](const QString& tree) { QFile::remove(tree + u"/wyvra"_s); }, {}, u"2.0"_s, u"20"_s,
         u"The update image didn't contain Wyvra."_s},
        {"a file changed after signing", {},
         [](const QString& tree) { UpdaterFixture::writeFile(tree + u"/lib/version.txt"_s, "tampered"); }, u"2.0"_s,
         u"20"_s, u"The update wasn't signed by Wyvra, so it was not installed. The program folder doesn't match its signed list."_s},
        {"a file nobody signed", {},
         [](const QString& tree) { UpdaterFixture::writeFile(tree + u"/lib/extra.so"_s, "unlisted"); }, u"2.0"_s, u"20"_s,
         u"The update wasn't signed by Wyvra, so it was not installed. The program folder doesn't match its signed list."_s},
        {"the same version and build written otherwise", {}, {}, u"1.0.0"_s, u"10"_s,
         u"The update (1.0.0 (10)) isn't newer than the installed version (1.0 (10))."_s},
        {"a pre-release of the installed version", {}, {}, u"1.0b3"_s, u"99"_s,
         u"The update (1.0b3 (99)) isn't newer than the installed version (1.0 (10))."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree is signed and packed inside this call, so `offered` has to be passed in and
        // can't be applied afterwards.
        prepare(
            [&](const QString& tree) {
                if (c.offered)
                    c.offered(tree);
            },
            c.version, c.build);
        // prepare() has already packed the untouched tree, so the changed one is packed again,
        // without a new signature on the folder.
        if (c.afterSigning) {
            const QString tree = programs.path() + u"/new-tree"_s;
            c.afterSigning(tree);
            QFile::remove(packagePath());
            pack(tree, packagePath());
        }
        QFile::remove(resultPath());
        // The job is made after the repacking, so its digest and signature fit the new package and
        // the run gets as far as checking the folder inside it.
        writeJob(jobContent());
        const Run run = runUpdater();
        const QVariantMap answer = result();
        EXPECT_EQ(answer.value(u"ok"_s), QVariant(false)) << run.log.toStdString();
        EXPECT_EQ(answer.value(u"failureReason"_s).toString(), c.reason);
        EXPECT_EQ(answer.value(u"rejected"_s), QVariant(true));
        EXPECT_FALSE(QFile::exists(packagePath()));
        EXPECT_EQ(verifiedVersion(target()), u"1.0"_s);
        EXPECT_TRUE(leftoversBeside().isEmpty());
    }
}

TEST_F(UpdaterRunTest, ACopyThatIgnoresQuitIsForcedAndACopyElsewhereIsLeftAlone)
{
    prepare();
    // The test program takes this file in its folder as the order to ignore SIGTERM.
    writeFile(target() + u"/ignore-term"_s, "");
    // The added file isn't in the signed list yet; without a new signature the updater would
    // refuse the installed folder before it asked any copy to quit.
    sign(target(), u"1.0"_s, u"10"_s);
    const QString elsewhere = programs.path() + u"/elsewhere"_s;
    // The same programs under another path: the updater has to go by the folder a process runs
    // from, not by its name.
    makeTree(elsewhere, u"1.0"_s, u"10"_s);
    QProcess stubborn;
    stubborn.start(target() + u"/wyvra-assistant"_s);
    QProcess other;
    other.start(elsewhere + u"/wyvra"_s);
    ASSERT_TRUE(stubborn.waitForStarted() && other.waitForStarted());
    // Both copies have to be up before the updater looks for them.
    launchedSoon(2);
    writeJob(jobContent());

    // Shortens the wait for a polite quit from the default 3000 ms, since the stubborn copy would
    // use up all of it.
    const Run run = runUpdater({u"WYVRA_UPDATER_TEST_QUIT_MS=500"_s});

    // The count is 1, so the copy elsewhere isn't among those to be forced.
    EXPECT_TRUE(run.log.contains(u"[WyvraUpdater] 1 process(es) ignored Quit — forcing"_s)) << run.log.toStdString();
    EXPECT_TRUE(stubborn.waitForFinished(3000));
    // CrashExit means ended by a signal: the copy didn't quit by itself.
    EXPECT_EQ(stubborn.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_EQ(result().value(u"ok"_s), QVariant(true));
    other.kill();
    other.waitForFinished();
}

TEST_F(UpdaterRunTest, ASuccessWithoutRelaunchStartsNothing)
{
    prepare();
    QVariantMap job = jobContent();
    job[u"relaunch"_s] = false;
    writeJob(job);
    runUpdater();
    EXPECT_EQ(result().value(u"ok"_s), QVariant(true));
    // A start that must not happen can't be waited for, so a wrongly started program gets 300 ms
    // to note itself.
    QThread::msleep(300);
    EXPECT_TRUE(launchedPrograms().isEmpty());
}

TEST_F(UpdaterRunTest, ASwappedFolderThatFailsVerificationIsRolledBackAndTheOldOneStarted)
{
    prepare();
    writeJob(jobContent());
    // Changed on disk between the swap and its check.
    onStarted = [this](QProcess&) {
        // Up to 200 looks 25 ms apart, 5 seconds, until the updater reports that it is held.
        for (int i = 0; i < 200 && !QFile::exists(stoppedFile()); ++i)
            QThread::msleep(25);
        // The swap is done at this step, so this path is already the new version; the old one is
        // in the backup.
        writeFile(target() + u"/lib/version.txt"_s, "changed under the updater");
    };
    // The updater goes on 800 ms after it stopped, so the change above must land within that time.
    const Run run = runUpdater({u"WYVRA_UPDATER_TEST_STOP_AT=verify"_s, u"WYVRA_UPDATER_TEST_HOLD_MS=800"_s});

    EXPECT_TRUE(run.log.contains(u"post-swap verification failed — rolling back"_s)) << run.log.toStdString();
    EXPECT_TRUE(run.log.contains(u"rolled back to the previous version"_s));
    EXPECT_EQ(verifiedVersion(target()), u"1.0"_s);
    EXPECT_EQ(result().value(u"ok"_s), QVariant(false));
    // The package itself wasn't found wanting, so it isn't rejected and stays staged for another
    // try.
    EXPECT_EQ(result().value(u"rejected"_s), QVariant(false));
    EXPECT_TRUE(QFile::exists(packagePath()));
    EXPECT_TRUE(leftoversBeside().isEmpty()) << leftoversBeside().join(u' ').toStdString();
    // Comparing the whole list also shows that the new version was never started before it was
    // checked.
    EXPECT_EQ(launchedSoon(), QStringList{target() + u"/wyvra"_s});
}

// With the usual backup name taken, the rollback must find the replaced tree where it really is;
// taking whatever lies at "<folder>.old" would install the leftover.
TEST_F(UpdaterRunTest, ARollbackRestoresTheReplacedFolderWhenALeftoverHeldTheBackupName)
{
    prepare();
    writeJob(jobContent());
    // A leftover "<folder>.old" the updater could not remove keeps the replaced tree at its staging
    // name; the staged copy is then changed, so the swapped folder fails its check.
    onStarted = [this](QProcess&) {
        // At the "quit" step the new tree is already staged beside the program but not yet swapped
        // in.
        for (int i = 0; i < 200 && !QFile::exists(stoppedFile()); ++i)
            QThread::msleep(25);
        QDir().mkpath(target() + u".old"_s);
        writeFile(target() + u".old/leftover.txt"_s, "an earlier run's remains");
        // The end of the staged folder's name differs from run to run, so it is found by its
        // beginning.
        const QStringList staged = QDir(programs.path()).entryList({u".wyvra-update-*"_s}, QDir::Dirs | QDir::Hidden);
        // With more than one match the change below could hit the wrong folder, and with none
        // first() would have nothing to return.
        ASSERT_EQ(staged.size(), 1);
        writeFile(programs.path() + u'/' + staged.first() + u"/lib/version.txt"_s, "changed under the updater");
    };
    const Run run = runUpdater({u"WYVRA_UPDATER_TEST_STOP_AT=quit"_s, u"WYVRA_UPDATER_TEST_HOLD_MS=800"_s});

    EXPECT_TRUE(run.log.contains(u"the previous version couldn't be kept as a backup"_s)) << run.log.toStdString();
    EXPECT_TRUE(run.log.contains(u"rolled back to the previous version"_s));
    EXPECT_EQ(verifiedVersion(target()), u"1.0"_s) << "the installed folder is back, not the leftover";
    EXPECT_EQ(result().value(u"ok"_s), QVariant(false));
    EXPECT_EQ(launchedSoon(), QStringList{target() + u"/wyvra"_s});
    // The leftover ".old" folder is expected to remain, so only the updater's own work folders are
    // looked for.
    for (const QString& name : leftoversBeside())
        EXPECT_FALSE(name.startsWith(u".wyvra-"_s)) << name.toStdString();
}

TEST_F(UpdaterRunTest, AFolderOfTheUsersThatCarriesTheBackupNameIsLeftAlone)
{
    prepare();
    writeJob(jobContent());
    // Made before the run and without a release.json, which is what tells it apart from a backup
    // of the program.
    QDir().mkpath(target() + u".old"_s);
    writeFile(target() + u".old/mine.txt"_s, "the user's own");
    const Run run = runUpdater();

    EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
    EXPECT_EQ(verifiedVersion(target()), u"2.0"_s);
    EXPECT_EQ(result().value(u"ok"_s), QVariant(true));
    // The content is read back as well, because a folder of that name could also be there as the
    // updater's own backup.
    QFile mine(target() + u".old/mine.txt"_s);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly)) << "a folder without a signed list is not ours to delete";
    EXPECT_EQ(mine.readAll(), "the user's own");
    for (const QString& name : leftoversBeside())
        EXPECT_FALSE(name.startsWith(u".wyvra-"_s)) << "the replaced version still goes: " << name.toStdString();
}

TEST_F(UpdaterRunTest, WithoutABackupARejectedFolderIsMovedAsideAndNotStarted)
{
    prepare();
    writeJob(jobContent());
    onStarted = [this](QProcess&) {
        for (int i = 0; i < 200 && !QFile::exists(stoppedFile()); ++i)
            QThread::msleep(25);
        // Takes away the backup the swap has just made, so that the failed check has nothing to
        // return to.
        QDir(target() + u".old"_s).removeRecursively();
        writeFile(target() + u"/lib/version.txt"_s, "changed under the updater");
    };
    const Run run = runUpdater({u"WYVRA_UPDATER_TEST_STOP_AT=verify"_s, u"WYVRA_UPDATER_TEST_HOLD_MS=800"_s});

    EXPECT_TRUE(run.log.contains(u"no backup to roll back to"_s)) << run.log.toStdString();
    // An empty place is preferred to a program that doesn't verify.
    EXPECT_FALSE(QFileInfo::exists(target()));
    QStringList aside = leftoversBeside();
    // Exactly one folder is left: the rejected one, kept under a rollback name. No ".old" and no
    // staging folder remain.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(aside.first().startsWith(u".wyvra-rollback-"_s));
    QThread::msleep(300);
    EXPECT_TRUE(launchedPrograms().isEmpty()) << "nothing that fails verification is started";
    EXPECT_EQ(result().value(u"ok"_s), QVariant(false));
}

// The watchdog is the one ending here with exit code 1; failures the run reports by itself end
// with 0.
TEST_F(UpdaterRunTest, TheWatchdogWritesATimeOutStartsTheVerifiedProgramAndEndsWithOne)
{
    prepare();
    QVariantMap job = jobContent();
    // The watchdog starts the installed program even so, as the launch list below shows.
    job[u"relaunch"_s] = false;
    writeJob(job);
    // No hold time is given, so the run is still waiting at the staging step when the limit of
    // 1000 ms passes; the log gives it as 1s.
    const Run run = runUpdater({u"WYVRA_UPDATER_TEST_STOP_AT=staging"_s, u"WYVRA_UPDATER_TEST_WATCHDOG_MS=1000"_s});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.log.contains(u"[WyvraUpdater] watchdog fired — install exceeded 1s"_s)) << run.log.toStdString();
    EXPECT_EQ(result().value(u"ok"_s), QVariant(false));
    EXPECT_EQ(result().value(u"failureReason"_s), QVariant(u"The update timed out while installing."_s));
    EXPECT_EQ(result().value(u"rejected"_s), QVariant(false));
    EXPECT_EQ(launchedSoon(), QStringList{target() + u"/wyvra"_s});
    // Staging works beside the program folder, so a run ended there leaves the installed version
    // untouched.
    EXPECT_EQ(verifiedVersion(target()), u"1.0"_s);
}

// Between the two renames the old folder has left its place and the new one hasn't arrived. Ending
// the run there would leave no program at the target, so the time-out has to wait.
TEST_F(UpdaterRunTest, TheWatchdogWaitsForTheSwapToFinish)
{
    prepare();
    writeJob(jobContent());
    // The run is held between the two renames longer than the watchdog's limit. A sanitized
    // updater stages several times slower: its limit must still fall after the staging.
    const bool sanitized = !QStringLiteral(WYVRA_SANITIZER_RUNTIME).isEmpty();
    // In both settings the limit falls inside the hold: 500 ms of 1500, or 4000 of 8000 when
    // sanitized.
    const Run run = runUpdater({u"WYVRA_UPDATER_TEST_STOP_AT=swapped"_s,
                                u"WYVRA_UPDATER_TEST_HOLD_MS="_s + (sanitized ? u"8000"_s : u"1500"_s),
                                u"WYVRA_UPDATER_TEST_WATCHDOG_MS="_s + (sanitized ? u"4000"_s : u"500"_s)});
    EXPECT_EQ(verifiedVersion(target()), u"2.0"_s) << run.log.toStdString();
    for (const QString& name : leftoversBeside())
        EXPECT_FALSE(name.startsWith(u".wyvra-update-"_s)) << "the run was ended between the two renames";
    // Either ending is accepted once the swap is complete. If the watchdog comes first, it reports
    // a time-out over an installed 2.0 and the backup is still there, because the clean-up wasn't
    // reached; otherwise the run finishes and reports success.
    if (run.exitCode == 1) {
        EXPECT_EQ(result().value(u"failureReason"_s), QVariant(u"The update timed out while installing."_s));
        EXPECT_EQ(verifiedVersion(target() + u".old"_s), u"1.0"_s);
    } else {
        EXPECT_EQ(result().value(u"ok"_s), QVariant(true)) << "the run's own result stands";
    }
}

// Here the application's service writes the job and starts the updater, not the fixture, so the
// test shows that both sides agree on the job's form and on the signed text.
TEST_F(UpdaterRunTest, TheApplicationsHandOffIsInstalledByTheRealUpdater)
{
    prepare();
    // The installed folder carries the updater, as a release does.
    QFile::copy(QStringLiteral(WYVRA_UPDATER_TESTBUILD), target() + u"/wyvra-updater"_s);
    ::chmod(QFile::encodeName(target() + u"/wyvra-updater"_s).constData(), 0755);
    // The updater was added after prepare() had signed the folder, so the list must be made again
    // to include it.
    sign(target(), u"1.0"_s, u"10"_s);
    // startUpdater() isn't used here, so the key has to reach the updater through the environment
    // the service's child inherits.
    qputenv("WYVRA_UPDATER_TEST_KEY", TestUpdateKey::publicKey().toUtf8());
    realPause = std::chrono::milliseconds(100);
    clock->set(QDateTime::currentDateTimeUtc()); // the job's date is read against the real clock
    const QString digest = *updater::ReleaseFolder::sha256OfFile(packagePath());
    // Signed over UpdateRules::signedText(), where the fixture's jobs use
    // ReleaseFolder::packageSignedText(); the install goes through only if the updater accepts
    // this text as well.
    const UpdateRelease offered{u"2.0"_s, u"20"_s, {}, digest, QFileInfo(packagePath()).size(), QUrl(u"https://wyvra.app/p"_s),
                                TestUpdateKey::sign(UpdateRules::signedText(u"2.0"_s, u"20"_s, digest))};
    // Puts the service where a finished download would have left it, so the next call can hand the
    // package off.
    service().setPhase(UpdatePhase::readyToInstall(offered, packagePath()));

    service().openDiskImage(packagePath());

    EXPECT_EQ(service().phase().kind, PhaseKind::installing);
    // The test holds no QProcess for this updater, so it watches the folder until 2.0 verifies
    // there.
    EXPECT_TRUE(waitUntil([this] { return verifiedVersion(target()) == u"2.0"_s; }, std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([this] { return launchedPrograms().contains(target() + u"/wyvra"_s); }, std::chrono::seconds(10)));
    EXPECT_FALSE(QFile::exists(jobPath()));
    if (QFile::exists(resultPath())) { // unless the application's watcher has read it already
        EXPECT_EQ(result().value(u"ok"_s), QVariant(true));
    }
    // The environment belongs to the whole test program, so the key must not stay for the tests
    // that follow.
    qunsetenv("WYVRA_UPDATER_TEST_KEY");
}

} // namespace
} // namespace wyvra::testing
