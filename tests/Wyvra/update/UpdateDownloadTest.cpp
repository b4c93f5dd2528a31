// Downloading and verifying a release's package, cancelling it, and waiting for a quiet moment.
#include "tests/Wyvra/update/UpdateFixture.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/update/UpdateTexts.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/EventLoopWait.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// Runs the update service's download from request to outcome against a fake web host and compares
// the phase it ends in, the phases passed on the way and the files left in the staging folder. A
// download goes through downloading and verifying; it then stops at readyToInstall, or, once
// installUpdater() has set up the program folder, waits for a quiet moment and moves on to
// installing. The fixture builds the service on the first call of service(), so startDetached has
// to be set before that, while routes, dictating and onPause may change later.
class UpdateDownload : public UpdateFixture {
protected:
    QString stagedFile() { return stagingFolder() + u"/Wyvra-9.0.tar.xz"_s; }
    // Recording starts with this call, so it belongs before the download. The phases collect in
    // seen, in order of their signals; the handler reads phase() while the signal is being
    // delivered, which keeps short-lived phases such as verifying.
    QList<UpdatePhase> followPhases()
    {
        QObject::connect(&service(), &MacUpdateService::phaseChanged, &service(), [this] { seen << service().phase(); });
        return {};
    }
    QList<UpdatePhase> seen;
};

TEST_F(UpdateDownload, AVerifiedPackageWaitsToBeInstalledWithProgressOnTheWay)
{
    followPhases();
    // The package is 300 KiB, so pieces of 64 KiB make five, enough for the three or more
    // fractions expected below.
    web.on("GET", packagePath).dribble(package, 64 * 1024, 5);
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase(), UpdatePhase::readyToInstall(release(), stagedFile()));
    QFile staged(stagedFile());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), package);
    EXPECT_FALSE(QFileInfo::exists(stagedFile() + u".part"_s));

    QList<double> fractions;
    for (const UpdatePhase& phase : seen) {
        // The first downloading phase carries no fraction yet, so the optional must be tested
        // before it is read.
        if (phase.kind == PhaseKind::downloading && phase.fraction)
            fractions << *phase.fraction;
    }
    ASSERT_GE(fractions.size(), 3);
    EXPECT_TRUE(std::is_sorted(fractions.cbegin(), fractions.cend()));
    EXPECT_EQ(fractions.last(), 1.0);
    EXPECT_EQ(seen.first(), UpdatePhase::downloading());
    // The last entry is readyToInstall, which puts verifying directly before it: the phase is
    // announced after the bytes are in and before the package is offered.
    EXPECT_EQ(seen[seen.size() - 2], UpdatePhase::of(PhaseKind::verifying));
}

TEST_F(UpdateDownload, WithoutALengthProgressHasNoFraction)
{
    followPhases();
    web.on("GET", packagePath).chunks({package.left(1000), package.mid(1000)});
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase().kind, PhaseKind::readyToInstall);
    for (const UpdatePhase& phase : seen) {
        if (phase.kind == PhaseKind::downloading) {
            EXPECT_FALSE(phase.fraction);
        }
    }
}

TEST_F(UpdateDownload, FailuresSayWhyAndLeaveNoPackage)
{
    // Each case serves an answer and may alter the offered release; an empty change leaves the
    // release as signed. In the case of the unsigned digest, the ten bytes served do match the
    // digest, but the signature was made for the package's digest, so the match does not help.
    const struct {
        const char* name;
        std::function<void()> serve;
        std::function<void(UpdateRelease&)> change;
        QString message;
    } cases[] = {
        {"not found", [&] { web.on("GET", packagePath).reply(404, "<html>missing</html>"); }, {}, UpdateTexts::cannotDownload()},
        {"other bytes", [&] { servePackage(QByteArray(package.size(), 'x')); }, {}, UpdateTexts::integrityFailed()},
        {"cut short", [&] { web.on("GET", packagePath).reply(200, package).dropAfterBody(1000); }, {},
         FriendlyError::networkMessage(-1005)},
        {"no digest", [&] { servePackage(package); }, [](UpdateRelease& r) { r.sha256.reset(); }, UpdateTexts::cannotVerify()},
        {"a digest nobody signed", [&] { servePackage(QByteArray(10, 'x')); },
         [](UpdateRelease& r) { r.sha256 = TestUpdateKey::sha256(QByteArray(10, 'x')); }, UpdateTexts::cannotVerify()},
        {"a digest with blanks", [&] { servePackage(package); }, [](UpdateRelease& r) { r.sha256 = u' ' + *r.sha256; },
         UpdateTexts::cannotVerify()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One service runs through all the cases, each starting from the failure before it. Routes
        // and requests are cleared so that an earlier answer cannot serve this case and the
        // request check below sees this download alone.
        web.clearRoutes();
        web.clearRequests();
        c.serve();
        UpdateRelease offered = release();
        // Calling an empty std::function throws, hence the test.
        if (c.change)
            c.change(offered);
        await(service().downloadRelease(offered));
        EXPECT_EQ(service().phase(), UpdatePhase::failed(c.message));
        EXPECT_TRUE(QDir(stagingFolder()).isEmpty()) << QDir(stagingFolder()).entryList().join(u' ').toStdString();
        // The prefixes pick the three cases whose digest is missing, unsigned or malformed. These
        // must fail before any request goes out. A case renamed to start differently would
        // silently drop out of this check.
        if (std::string_view(c.name).starts_with("no digest") || std::string_view(c.name).starts_with("a digest")) {
            EXPECT_TRUE(web.requests().isEmpty()) << "nothing unsigned is fetched";
        }
    }
}

TEST_F(UpdateDownload, ABodyPastTheManifestsSizeIsCutOffThere)
{
    // The package and more, announced with its length and sent in pieces without one.
    const QByteArray longer = package + QByteArray(4 << 20, 'z');
    const std::function<void()> serves[] = {
        [&] { servePackage(longer); },
        [&] { web.on("GET", packagePath).chunks({package, QByteArray(4 << 20, 'z')}); },
    };
    for (const auto& serve : serves) {
        web.clearRoutes();
        serve();
        await(service().downloadRelease(release()));
        // The message is the one for a failed download, not the one for failed integrity: the
        // excess length ends the attempt before the digest is compared.
        EXPECT_EQ(service().phase(), UpdatePhase::failed(UpdateTexts::cannotDownload()));
        EXPECT_TRUE(QDir(stagingFolder()).isEmpty()) << QDir(stagingFolder()).entryList().join(u' ').toStdString();
    }
}

TEST_F(UpdateDownload, AnEndlessPackageIsReadNoFurtherThanItsSize)
{
    for (const auto body : {EndlessHttpServer::Body::chunked, EndlessHttpServer::Body::untilClosed}) {
        EndlessHttpServer endless(body);
        UpdateRelease offered = release();
        // The signature still holds with another address, so the download gets as far as asking
        // the endless server, as the request count below confirms.
        offered.url = endless.url(QString::fromLatin1(packagePath));
        await(service().downloadRelease(offered));
        EXPECT_EQ(service().phase(), UpdatePhase::failed(UpdateTexts::cannotDownload()));
        EXPECT_EQ(endless.requests(), 1);
        // The bound is far above the 300 KiB package because the server can hand bytes to the
        // socket buffers that the service does not read. It still fails if reading goes on without
        // end.
        EXPECT_LT(endless.bytesSent(), 64 * 1024 * 1024) << "read on past the package's size";
        EXPECT_TRUE(QDir(stagingFolder()).isEmpty()) << QDir(stagingFolder()).entryList().join(u' ').toStdString();
    }
}

TEST_F(UpdateDownload, ARedirectIsFollowedOnlyToATrustedAddress)
{
    // Another host is never contacted.
    web.on("GET", packagePath).reply(302).header("Location", "https://example.com/Wyvra-9.0.tar.xz");
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase(), UpdatePhase::failed(UpdateTexts::cannotDownload()));
    EXPECT_TRUE(QDir(stagingFolder()).isEmpty());

    // A mirror on the web host is fine.
    web.clearRoutes();
    // The fixture points the web host setting at the fake server, so an address made by web.url()
    // counts as being on the web host.
    web.on("GET", packagePath).reply(302).header("Location", web.url("/download/linux/mirror/Wyvra-9.0.tar.xz").toEncoded());
    web.on("GET", "/download/linux/mirror/Wyvra-9.0.tar.xz").reply(200, package);
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase(), UpdatePhase::readyToInstall(release(), stagedFile()));
}

TEST_F(UpdateDownload, AnUpperCaseDigestMatchesAndAnEarlierFileIsReplaced)
{
    // The old file is larger than the new package, 5 MiB against 300 KiB, so the size check below
    // would reveal a tail left by writing over it without truncating.
    writeFile(stagedFile(), QByteArray(5 * 1024 * 1024, 'o'));
    writeFile(stagingFolder() + u"/Wyvra-8.0.tar.xz"_s, "older");
    writeFile(stagingFolder() + u"/notes.txt"_s, "kept");
    servePackage(package);
    UpdateRelease offered = release();
    offered.sha256 = offered.sha256->toUpper(); // the signature covers the digest in lower case
    await(service().downloadRelease(offered));
    EXPECT_EQ(service().phase().kind, PhaseKind::readyToInstall);
    EXPECT_EQ(QFileInfo(stagedFile()).size(), package.size());
    const QStringList left = QDir(stagingFolder()).entryList(QDir::Files);
    // An older package is removed, while a file that is not a package stays. Comparing sets keeps
    // the listing order out of it.
    EXPECT_EQ(QSet<QString>(left.cbegin(), left.cend()), (QSet<QString>{u"Wyvra-9.0.tar.xz"_s, u"notes.txt"_s}));
}

TEST_F(UpdateDownload, CancellingInEachPhaseOffersTheReleaseAgain)
{
    // While the bytes arrive.
    web.on("GET", packagePath).dribble(package, 1024, 20);
    QObject::connect(&service(), &MacUpdateService::phaseChanged, &service(), [this] {
        // One hundredth of 307,200 bytes is 3,072, so with pieces of 1 KiB the cancel comes around
        // the fourth, with nearly all of the package still to arrive.
        if (service().phase().fraction && *service().phase().fraction > 0.01)
            service().cancelUpdate();
    });
    service().setShowUpdateSheet(true);
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase(), UpdatePhase::available(release()));
    EXPECT_FALSE(service().showUpdateSheet());
    EXPECT_TRUE(QDir(stagingFolder()).isEmpty());
}

TEST_F(UpdateDownload, CancellingWhileVerifyingDeletesThePackage)
{
    servePackage(package);
    QObject::connect(&service(), &MacUpdateService::phaseChanged, &service(), [this] {
        // The cancel runs inside the signal handler and changes the phase again, which re-enters
        // the handler; the phase is then available, so the condition stops a second cancel.
        if (service().phase().kind == PhaseKind::verifying)
            service().cancelUpdate();
    });
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase(), UpdatePhase::available(release()));
    EXPECT_TRUE(QDir(stagingFolder()).isEmpty());
}

TEST_F(UpdateDownload, CancelDoesNothingOutsideTheWork)
{
    // These are the phases with no cancellable work; downloading, verifying and waitingToInstall
    // are cancelled in other tests. The path need not exist, since setPhase() places the service
    // in the phase directly.
    for (const UpdatePhase& phase : {UpdatePhase::of(PhaseKind::idle), UpdatePhase::available(release()),
                                     UpdatePhase::readyToInstall(release(), u"/x"_s), UpdatePhase::installing(release())}) {
        service().setPhase(phase);
        service().setShowUpdateSheet(true);
        service().cancelUpdate();
        EXPECT_EQ(service().phase(), phase);
        EXPECT_TRUE(service().showUpdateSheet());
    }
}

TEST_F(UpdateDownload, ASilentInstallWaitsForTwoQuietLooks)
{
    installUpdater();
    // Set before service() is first called, because the environment takes it over once. Reporting
    // success without starting anything leaves the service in installing.
    startDetached = [](const QString&) { return true; };
    servePackage(package);
    MacUpdateService::installBlockers().insert(u"login"_s);
    dictating = true;
    QList<UpdatePhase> whileWaiting;
    // The blocker goes before the third look, dictation before the sixth.
    onPause = [&](int count) {
        whileWaiting << service().phase();
        if (count == 3)
            MacUpdateService::installBlockers().clear();
        if (count == 6)
            dictating = false;
    };
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase(), UpdatePhase::installing(release()));
    // Looks 1 and 2 meet the blocker and dictation, 3 to 5 still meet dictation, and 6 and 7 are
    // quiet, which makes seven pauses.
    EXPECT_EQ(pausesOf(std::chrono::seconds(5)), 7) << "two quiet looks in a row";
    EXPECT_EQ(whileWaiting.first(), UpdatePhase::waitingToInstall(release()));
}

TEST_F(UpdateDownload, ASilentInstallGoesAheadAfterTwentyMinutesOrStopsOnCancel)
{
    installUpdater();
    startDetached = [](const QString&) { return true; };
    servePackage(package);
    // Dictation stays on throughout, so it is the time limit that ends the wait. Each pause moves
    // the manual clock by its length, so the twenty minutes take hardly any real time.
    dictating = true;
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase().kind, PhaseKind::installing);
    EXPECT_EQ(pausesOf(std::chrono::seconds(5)), 240); // 1,200 s of looks every 5 s

    // A cancel ends the wait at the next look.
    suite().remove(u"wyvra_mac_update_silent_attempt"_s);
    // A recorded attempt at this build would rule out a silent install, and the download would
    // then not reach the wait that is to be cancelled. Emptying pauses makes the count below cover
    // this second download alone.
    service().setPhase(UpdatePhase::available(release()));
    pauses.clear();
    QObject::connect(&service(), &MacUpdateService::phaseChanged, &service(), [this] {
        if (service().phase().kind == PhaseKind::waitingToInstall)
            service().cancelUpdate();
    });
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase(), UpdatePhase::available(release()));
    EXPECT_EQ(pausesOf(std::chrono::seconds(5)), 1);
    EXPECT_TRUE(QDir(stagingFolder()).isEmpty());
}

TEST_F(UpdateDownload, TheSignInAndTheOnboardingAreWaitedOutPastTheTwentyMinutes)
{
    installUpdater();
    startDetached = [](const QString&) { return true; };
    servePackage(package);
    MacUpdateService::installBlockers().insert(u"login"_s);
    onPause = [&](int count) {
        if (count == 250) { // signed in: the onboarding
            // Both changes happen within one pause, so no look falls between them and finds the
            // set empty.
            MacUpdateService::installBlockers().clear();
            MacUpdateService::installBlockers().insert(u"onboarding"_s);
        }
        if (count == 300)
            MacUpdateService::installBlockers().clear();
        if (count < 300) {
            EXPECT_EQ(service().phase().kind, PhaseKind::waitingToInstall) << count;
        }
    };
    await(service().downloadRelease(release()));
    EXPECT_EQ(service().phase(), UpdatePhase::installing(release()));
    // A lower bound rather than an exact count leaves open how many looks follow the last
    // blocker's removal at pause 300.
    EXPECT_GT(pausesOf(std::chrono::seconds(5)), 290) << "waited past the twenty minutes (240 looks)";
}

TEST_F(UpdateDownload, TheUpdateControlInstallsSilentlyOnlyWhereAllowed)
{
    servePackage(package);
    // No updater beside the program: nothing to install it with, so nothing is offered.
    service().setPhase(UpdatePhase::available(release()));
    // The program folder exists but is empty here, as installUpdater() was not called. The refusal
    // leaves the phase alone and gives its reason through preflightReason().
    service().install();
    EXPECT_FALSE(service().showUpdateSheet());
    EXPECT_EQ(service().phase().kind, PhaseKind::available);
    EXPECT_EQ(service().preflightReason(), UpdateTexts::updaterMissing());

    // Any other phase only shows the sheet.
    service().setShowUpdateSheet(false);
    service().setPhase(UpdatePhase::downloading(0.5));
    service().install();
    EXPECT_TRUE(service().showUpdateSheet());
    EXPECT_EQ(service().phase(), UpdatePhase::downloading(0.5));
}

TEST_F(UpdateDownload, SilentInstallNeedsTheSwitchADigestAndNoEarlierAttempt)
{
    installUpdater();
    EXPECT_TRUE(service().canInstallSilently(release()));
    UpdateRelease withoutDigest = release();
    withoutDigest.sha256.reset();
    EXPECT_FALSE(service().canInstallSilently(withoutDigest));
    suite().setString(u"wyvra_mac_update_silent_attempt"_s, u"9.0 (900)"_s);
    EXPECT_FALSE(service().canInstallSilently(release()));
    // The attempt is stored as version and build together, so 9.0 (900) rules out that build while
    // 9.0 (901) may still be tried.
    EXPECT_TRUE(service().canInstallSilently(this->release(u"9.0"_s, u"901"_s)));
    service().setAutoInstallUpdates(false);
    // Build 901 was allowed just above, so the refusal now comes from the switch alone.
    EXPECT_FALSE(service().canInstallSilently(this->release(u"9.0"_s, u"901"_s)));
    EXPECT_EQ(suite().object(u"wyvra_mac_auto_install_updates"_s), QVariant(false));
}

} // namespace
} // namespace wyvra::testing
