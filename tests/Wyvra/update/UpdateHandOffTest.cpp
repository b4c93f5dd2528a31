// The install preflight, the hand-off to the updater, the watch over it and the outcome it leaves.
#include "tests/Wyvra/update/UpdateFixture.h"

#include "Wyvra/update/PropertyListXml.h"
#include "Wyvra/update/UpdateDownloader.h"
#include "Wyvra/update/UpdateTexts.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedPermissionsBindSuperuser.h"
#include "platform/time/SerialQueue.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

constexpr auto abandoned = "[MacUpdateService] silent install abandoned: ";

// A result file as the updater writes it.
QByteArray resultFile(bool ok, const QString& failureReason, bool rejected, std::optional<QString> build = u"900"_s)
{
    QVariantMap result{{u"ok"_s, ok}, {u"version"_s, u"9.0"_s}, {u"notes"_s, QVariantList{}},
                       {u"failureReason"_s, failureReason}, {u"rejected"_s, rejected}, {u"finishedAt"_s, 1.0}};
    if (build)
        result.insert(u"build"_s, *build);
    return PropertyListXml::write(result).value();
}

// An updater stand-in: a script that runs in the hand-off folder.
QByteArray updaterScript(bool takesJob, const QByteArray& result = {})
{
    QByteArray script = "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\n";
    if (takesJob)
        script += "rm -f pending-update.plist\n";
    if (!result.isEmpty())
        script += "cat > update-result.plist.new <<'RESULT'\n" + result + "\nRESULT\nmv update-result.plist.new update-result.plist\n";
    return script;
}

class UpdateHandOff : public UpdateFixture {
protected:
    // Downloads the signed release with an updater beside the program; the silent path hands it off.
    void handOff()
    {
        servePackage(package);
        await(service().downloadRelease(release()));
    }
    QString stagedFile() { return stagingFolder() + u"/Wyvra-9.0.tar.xz"_s; }
    QString jobFile() { return handOffFolder() + u"/pending-update.plist"_s; }
    QString resultPath() { return handOffFolder() + u"/update-result.plist"_s; }
    // Waits, at the service's own pace, until the watcher has let go of `installing`.
    bool watcherEnded()
    {
        return waitUntil([&] { return service().phase().kind != PhaseKind::installing; }, std::chrono::seconds(20));
    }
    log::Capture logged;
};

TEST_F(UpdateHandOff, WhileAnUpdaterRunHoldsTheFolderItsHandOffFolderIsLeftAlone)
{
    installUpdater();
    QStringList started;
    startDetached = [&](const QString& program) {
        started << program;
        return true;
    };
    // A run the watcher gave up on is still installing: its copy lies in the hand-off folder and it
    // holds the folder's lock.
    QDir().mkpath(handOffFolder());
    writeFile(handOffFolder() + u"/wyvra-updater"_s, "the running copy");
    const QString lock = UpdateRules::updateLockPath(QFileInfo(programFolder()).canonicalFilePath());
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    handOff();

    EXPECT_TRUE(started.isEmpty()) << "no second run";
    QFile copy(handOffFolder() + u"/wyvra-updater"_s);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << "the running run's folder was replaced";
    EXPECT_EQ(copy.readAll(), "the running copy");
    EXPECT_FALSE(QFileInfo::exists(jobFile()));
    EXPECT_EQ(service().phase(), UpdatePhase::installing(release()));
    EXPECT_EQ(logged.count(u"[MacUpdateService] an updater run still holds the program folder; waiting for it"_s), 1);

    // Once it lets go, the next hand-off is made as usual.
    ::close(fd);
    ASSERT_TRUE(watcherEnded());
    service().openDiskImage(stagedFile());
    EXPECT_EQ(started, QStringList{handOffFolder() + u"/wyvra-updater"_s});
}

TEST_F(UpdateHandOff, TheJobNamesThePackageAndThisFolderBesideAPrivateCopyOfTheUpdater)
{
    installUpdater();
    QStringList started;
    startDetached = [&](const QString& program) {
        started << program;
        return true;
    };
    QDir().mkpath(handOffFolder());
    writeFile(resultPath(), resultFile(false, u"old"_s, false)); // a stale result of an earlier attempt
    int flushes = 0;
    platform::NotificationCenter::shared().observe(u"WyvraWillTerminateFlushState"_s, &service(),
                                                   [&](const auto&) { ++flushes; });
    UpdateRelease upperCase = release();
    servePackage(package);
    // The manifest's digest as the server wrote it, in upper case.
    upperCase.sha256 = upperCase.sha256->toUpper();
    const QDateTime handedOffAt = clock->currentTime(); // the watcher's pauses move the clock on
    await(service().downloadRelease(upperCase));

    EXPECT_EQ(service().phase(), UpdatePhase::installing(upperCase));
    EXPECT_EQ(flushes, 1);
    ASSERT_EQ(started, QStringList{handOffFolder() + u"/wyvra-updater"_s});
    EXPECT_EQ(QFileInfo(handOffFolder()).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_EQ(QDir(handOffFolder()).entryList(QDir::Files), (QStringList{u"pending-update.plist"_s, u"wyvra-updater"_s}));

    QFile job(jobFile());
    ASSERT_TRUE(job.open(QIODevice::ReadOnly));
    const QVariantMap content = PropertyListXml::read(job.readAll()).value_or(QVariant()).toMap();
    EXPECT_EQ(content.value(u"dmgPath"_s), QFileInfo(stagedFile()).canonicalFilePath());
    EXPECT_EQ(content.value(u"targetBundlePath"_s), QFileInfo(programFolder()).canonicalFilePath());
    EXPECT_EQ(content.value(u"expectedSHA256"_s), upperCase.sha256->toLower());
    EXPECT_EQ(content.value(u"expectedVersion"_s), u"9.0"_s);
    EXPECT_EQ(content.value(u"expectedBuild"_s), u"900"_s);
    EXPECT_EQ(content.value(u"relaunch"_s), QVariant(true));
    EXPECT_EQ(content.value(u"signature"_s), *upperCase.signature);
    EXPECT_EQ(content.value(u"token"_s).toString().size(), 36);
    EXPECT_EQ(content.value(u"token"_s).toString(), content.value(u"token"_s).toString().toUpper());
    EXPECT_EQ(content.value(u"createdAt"_s).typeId(), QMetaType::Double);
    EXPECT_EQ(content.value(u"createdAt"_s).toDouble(), double(handedOffAt.toMSecsSinceEpoch()) / 1000.0);

    EXPECT_EQ(suite().string(u"wyvra_mac_update_silent_attempt"_s), u"9.0 (900)"_s);
    EXPECT_EQ(suite().string(u"wyvra_mac_update_handed_off_sha"_s), *upperCase.sha256);
    EXPECT_EQ(suite().stringArray(u"wyvra_mac_update_pending_notes"_s), upperCase.notes);

    // Nobody takes the job: after 15 s the release waits to be installed by hand.
    ASSERT_TRUE(watcherEnded());
    EXPECT_EQ(service().phase(), UpdatePhase::readyToInstall(upperCase, stagedFile()));
    EXPECT_TRUE(service().showUpdateSheet());
    EXPECT_FALSE(QFileInfo::exists(jobFile()));
    EXPECT_EQ(logged.count(QString::fromLatin1(abandoned) + u"the updater never picked up the job"_s), 1);
    EXPECT_EQ(pausesOf(std::chrono::seconds(1)), 15);
    // The same release is not tried again without the user.
    EXPECT_FALSE(service().canInstallSilently(upperCase));
}

TEST_F(UpdateHandOff, AnUpdaterThatCannotStartLeavesTheReleaseToTheUser)
{
    installUpdater();
    startDetached = [](const QString&) { return false; };
    handOff();
    EXPECT_EQ(service().phase(), UpdatePhase::readyToInstall(release(), stagedFile()));
    EXPECT_TRUE(service().showUpdateSheet());
    EXPECT_FALSE(QFileInfo::exists(jobFile()));
    EXPECT_EQ(logged.count(QString::fromLatin1(abandoned) + u"the updater could not be started"_s), 1);
}

TEST_F(UpdateHandOff, TheWatcherEndsAsTheUpdaterSays)
{
    const struct {
        const char* name;
        QByteArray script;
        QString reason;
        UpdatePhase phase; // of the released 9.0 (900), once the watcher has ended
        bool packageStays;
    } cases[] = {
        {"a failure", updaterScript(true, resultFile(false, u"The disk is full."_s, false)), u"The disk is full."_s,
         UpdatePhase::readyToInstall(release(), stagedFile()), true},
        {"a failure without a reason", updaterScript(true, resultFile(false, u""_s, false)), u"the updater gave up"_s,
         UpdatePhase::readyToInstall(release(), stagedFile()), true},
        {"a rejected package", updaterScript(true, resultFile(false, u"Not genuine."_s, true)), u"Not genuine."_s,
         UpdatePhase::failed(UpdateTexts::rejected()), false},
        {"no end", updaterScript(true), u"the updater didn't finish in time"_s,
         UpdatePhase::readyToInstall(release(), stagedFile()), true},
    };
    realPause = std::chrono::milliseconds(20); // the updater runs while the service watches
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installUpdater(c.script);
        suite().remove(u"wyvra_mac_update_silent_attempt"_s);
        pauses.clear();
        logged.clear();
        service().setShowUpdateSheet(false);
        handOff();
        ASSERT_TRUE(watcherEnded());
        EXPECT_EQ(service().phase(), c.phase);
        EXPECT_TRUE(service().showUpdateSheet());
        EXPECT_EQ(logged.count(QString::fromLatin1(abandoned) + c.reason), 1) << logged.lines().join(u'\n').toStdString();
        EXPECT_EQ(QFileInfo::exists(stagedFile()), c.packageStays);
        EXPECT_FALSE(QFileInfo::exists(resultPath())) << "a result is read once";
        if (std::string_view(c.name) == "no end") {
            EXPECT_EQ(pausesOf(std::chrono::seconds(1)), 120);
        }
    }
    EXPECT_EQ(suite().string(u"wyvra_mac_update_rejected_build"_s),
              UpdateRules::releaseIdentity(u"9.0"_s, u"900"_s, release().sha256));
}

TEST_F(UpdateHandOff, TheWatcherLetsGoOnceThePhaseMovedOn)
{
    installUpdater();
    startDetached = [](const QString&) { return true; };
    onPause = [&](int count) {
        if (count == 3)
            service().setPhase(UpdatePhase::of(PhaseKind::idle));
    };
    handOff();
    EXPECT_FALSE(waitUntil([&] { return pauses.size() >= 4; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(pauses.size(), 3) << "no look after the phase left installing";
    EXPECT_TRUE(QFileInfo::exists(jobFile()));
    EXPECT_EQ(logged.countContaining(QString::fromLatin1(abandoned)), 0);
}

TEST_F(UpdateHandOff, TheJobNeverNamesAFileOutsideTheStagingFolder)
{
    installUpdater();
    bool started = false;
    startDetached = [&](const QString&) { return started = true; };
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.path() + u"/Wyvra-9.0.tar.xz"_s;
    writeFile(outside, package);
    // Installing by hand a package that is not in the staging folder.
    service().setPhase(UpdatePhase::readyToInstall(release(), outside));
    service().openDiskImage(outside);
    EXPECT_FALSE(started);
    EXPECT_FALSE(QFileInfo::exists(jobFile()));
    EXPECT_EQ(service().phase(), UpdatePhase::readyToInstall(release(), outside));

    // A staged package the user installs by hand is handed off the same way.
    servePackage(package);
    service().setAutoInstallUpdates(false);
    await(service().downloadRelease(release()));
    ASSERT_EQ(service().phase(), UpdatePhase::readyToInstall(release(), stagedFile()));
    service().openDiskImage(stagedFile());
    EXPECT_TRUE(started);
    EXPECT_EQ(service().phase(), UpdatePhase::installing(release()));
}

TEST_F(UpdateHandOff, WithoutAnUpdaterInstallingByHandOpensTheStagingFolder)
{
    service().setPhase(UpdatePhase::readyToInstall(release(), stagedFile()));
    service().openDiskImage(stagedFile());
    EXPECT_EQ(opened, QStringList{stagingFolder()});
    EXPECT_EQ(service().phase().kind, PhaseKind::readyToInstall);

    openSucceeds = false;
    service().openDiskImage(stagedFile());
    EXPECT_EQ(service().phase(), UpdatePhase::failed(UpdateTexts::cannotOpen()));
}

// "Install" never does nothing: a hand-off that cannot be made (here an updater copy the system
// will not start, as on a home mounted without execution) leaves the package to be installed by hand.
TEST_F(UpdateHandOff, InstallingByHandShowsThePackageWhenTheHandOffCannotBeMade)
{
    installUpdater();
    int starts = 0;
    startDetached = [&](const QString&) {
        ++starts;
        return false;
    };
    servePackage(package);
    service().setAutoInstallUpdates(false);
    await(service().downloadRelease(release()));
    ASSERT_EQ(service().phase(), UpdatePhase::readyToInstall(release(), stagedFile()));

    service().openDiskImage(stagedFile());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(opened, QStringList{stagingFolder()});
    EXPECT_EQ(service().phase(), UpdatePhase::readyToInstall(release(), stagedFile()));
    EXPECT_FALSE(QFileInfo::exists(jobFile()));
}

TEST_F(UpdateHandOff, ThePreflightNamesTheFirstObstacle)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::optional<QString> reason;
    } cases[] = {
        {"a signed installation", [] {}, std::nullopt},
        {"no updater", [&] { QFile::remove(programFolder() + u"/wyvra-updater"_s); }, UpdateTexts::updaterMissing()},
        {"an updater that cannot run",
         [&] { QFile::setPermissions(programFolder() + u"/wyvra-updater"_s, QFileDevice::ReadOwner); },
         UpdateTexts::updaterMissing()},
        {"no signed file list", [&] { QFile::remove(programFolder() + u"/release.json.sig"_s); }, UpdateTexts::updaterMissing()},
        {"a file list changed after signing",
         [&] { writeFile(programFolder() + u"/release.json"_s, R"({"version":"99.0"})"); }, UpdateTexts::updaterMissing()},
        {"an AppImage", [] { qputenv("APPIMAGE", "/home/u/Wyvra.AppImage"); }, UpdateTexts::fromDiskImage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installUpdater();
        c.arrange();
        EXPECT_EQ(service().installPreflight(), c.reason);
        qunsetenv("APPIMAGE");
    }
    // Without a release key nothing is signed.
    installUpdater();
    MacUpdateService keyless(MacUpdateService::Environment{.programFolder = programFolder(), .publicKey = QString()});
    EXPECT_EQ(keyless.installPreflight(), UpdateTexts::updaterMissing());
}

TEST_F(UpdateHandOff, AFolderThisUserCannotWriteComesBeforeAMissingUpdater)
{
    ScopedPermissionsBindSuperuser bound;
    QFile::setPermissions(programs.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(service().installPreflight(), UpdateTexts::folderNotWritable());
    QFile::setPermissions(programs.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Kept for the life of the service.
    EXPECT_EQ(service().preflightReason(), UpdateTexts::updaterMissing());
    installUpdater();
    EXPECT_EQ(service().preflightReason(), UpdateTexts::updaterMissing());
}

TEST_F(UpdateHandOff, TheOutcomeIsReadOnce)
{
    QDir().mkpath(handOffFolder());
    // Nothing handed off: nothing read, nothing changed.
    suite().setStringArray(u"wyvra_mac_update_pending_notes"_s, {u"Faster start."_s});
    EXPECT_FALSE(service().readOutcome());
    EXPECT_TRUE(suite().stringArray(u"wyvra_mac_update_pending_notes"_s));

    writeFile(resultPath(), resultFile(true, u""_s, false));
    EXPECT_EQ(service().readOutcome(), (UpdateOutcome{true, u"9.0"_s, {u"Faster start."_s}, std::nullopt, false}));
    EXPECT_FALSE(service().readOutcome());
    EXPECT_FALSE(suite().stringArray(u"wyvra_mac_update_pending_notes"_s));

    // A failure shows no notes, and they are gone afterwards.
    suite().setStringArray(u"wyvra_mac_update_pending_notes"_s, {u"Faster start."_s});
    writeFile(resultPath(), resultFile(false, u"The disk is full."_s, false));
    EXPECT_EQ(service().readOutcome(), (UpdateOutcome{false, u"9.0"_s, {}, u"The disk is full."_s, false}));
    EXPECT_FALSE(suite().stringArray(u"wyvra_mac_update_pending_notes"_s));

    // A rejection without a build records empty parentheses.
    suite().setString(u"wyvra_mac_update_handed_off_sha"_s, u"ABCD"_s);
    writeFile(resultPath(), resultFile(false, u"Not genuine."_s, true, std::nullopt));
    EXPECT_TRUE(service().readOutcome()->rejected);
    EXPECT_EQ(suite().string(u"wyvra_mac_update_rejected_build"_s), u"9.0 () abcd"_s);

    // What is not a property list is deleted and gives nothing.
    writeFile(resultPath(), "garbage");
    EXPECT_FALSE(service().readOutcome());
    EXPECT_FALSE(QFileInfo::exists(resultPath()));

    // Missing keys take their defaults; the stored dictionary serves when there is no file.
    suite().set(u"wyvra_mac_update_result"_s, QVariantMap{{u"ok"_s, u"yes"_s}, {u"rejected"_s, true}});
    EXPECT_EQ(service().readOutcome(), (UpdateOutcome{false, {}, {}, std::nullopt, true}));
    EXPECT_FALSE(suite().object(u"wyvra_mac_update_result"_s).isValid());
}

TEST_F(UpdateHandOff, LeftoversOfEarlierInstallsGoOncePerProcess)
{
    const QString parent = programs.path();
    const auto makeOld = [&](const QByteArray& release) {
        QDir().mkpath(parent + u"/wyvra.old"_s);
        writeFile(parent + u"/wyvra.old/release.json"_s, release);
    };
    makeOld(R"({"version":"0.0.9","build":"5"})");
    QDir().mkpath(parent + u"/.wyvra-update-1234/lib"_s);
    writeFile(parent + u"/.wyvra-rollback-99"_s, "x");
    writeFile(parent + u"/keep-me"_s, "x");
    service().removeLeftovers();
    ASSERT_TRUE(waitUntil([&] { return QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() == 2; }));
    EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{u"keep-me"_s, u"wyvra"_s}));

    // Only once: what turns up later stays until the next start.
    writeFile(parent + u"/.wyvra-update-later"_s, "x");
    service().removeLeftovers();
    UpdateDownloader::fileQueue().sync([] {}); // whatever it queued has run
    EXPECT_TRUE(QFileInfo::exists(parent + u"/.wyvra-update-later"_s));

    // A newer copy (a rollback the user may want) is kept; an unreadable one counts as 0.
    for (const auto& [release, kept] : {std::pair{QByteArray(R"({"version":"0.2"})"), true},
                                        std::pair{QByteArray(R"({"version":"0.1.0","build":"2"})"), true},
                                        std::pair{QByteArray(R"({"version":"0.1.0","build":"1"})"), false},
                                        std::pair{QByteArray("not json"), false}}) {
        QTemporaryDir other;
        QDir().mkpath(other.path() + u"/wyvra.old"_s);
        writeFile(other.path() + u"/wyvra.old/release.json"_s, release);
        writeFile(other.path() + u"/.wyvra-update-x"_s, "x");
        MacUpdateService another(MacUpdateService::Environment{.programFolder = other.path() + u"/wyvra"_s});
        another.removeLeftovers();
        ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(other.path() + u"/.wyvra-update-x"_s); }));
        EXPECT_EQ(QFileInfo::exists(other.path() + u"/wyvra.old"_s), kept) << release.toStdString();
    }
}

// A program folder that is not a release of its own (installed into a shared "bin") has a
// "<folder>.old" beside it only when the user made one: without a release list it is not ours.
TEST_F(UpdateHandOff, AnOldFolderWithoutAReleaseListIsNotALeftover)
{
    QTemporaryDir other;
    QDir().mkpath(other.path() + u"/bin.old"_s);
    writeFile(other.path() + u"/bin.old/notes.txt"_s, "the user's own");
    writeFile(other.path() + u"/.wyvra-update-x"_s, "x");
    MacUpdateService another(MacUpdateService::Environment{.programFolder = other.path() + u"/bin"_s});
    another.removeLeftovers();
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(other.path() + u"/.wyvra-update-x"_s); }));
    UpdateDownloader::fileQueue().sync([] {});
    EXPECT_TRUE(QFileInfo::exists(other.path() + u"/bin.old/notes.txt"_s));
}

} // namespace
} // namespace wyvra::testing
