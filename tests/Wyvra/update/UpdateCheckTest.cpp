// The update check: the manifest's judgement, the daily limit, the offer and the menu command.
#include "tests/Wyvra/update/UpdateFixture.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/update/UpdateTexts.h"
#include "shared/SecurityRules.h"
#include "tests/support/Requirement.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/FileModes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class UpdateCheck : public UpdateFixture {};

TEST_F(UpdateCheck, AManifestPastItsBoundIsNoManifest)
{
    // Whole and well-formed, yet longer than any manifest: announced with its length, and sent
    // in pieces without one.
    QJsonObject body = manifest();
    // The one note alone is as long as the bound allows, so the keys and punctuation around it
    // push the whole manifest over.
    body[u"notes"_s] = QJsonArray{QString(UpdateRules::maxManifestBytes, u'n')};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Each function sets up one way of sending the same bytes. The first can be refused by its
    // announced length, the second only by counting what has arrived.
    const std::function<void()> serves[] = {
        [&] { web.on("GET", "/download/linux/latest").reply(200, bytes); },
        [&] { web.on("GET", "/download/linux/latest").chunks({bytes.left(1000), bytes.mid(1000)}); },
    };
    for (const auto& serve : serves) {
        web.clearRoutes();
        serve();
        // Back to idle before each check, so that the phase read afterwards comes from this check
        // and not from the one before.
        service().setPhase(UpdatePhase::of(PhaseKind::idle));
        await(service().checkForUpdates(true));
        EXPECT_EQ(service().phase(), UpdatePhase::failed(FriendlyError::genericMessage()));
        // The automatic check of the same manifest must end in idle, without an error to show.
        service().setPhase(UpdatePhase::of(PhaseKind::idle));
        await(service().checkForUpdates(false));
        EXPECT_EQ(service().phase(), UpdatePhase::of(PhaseKind::idle));
    }
    // An ordinary one still reads.
    web.clearRoutes();
    serveManifest(manifest());
    await(service().checkForUpdates(true));
    EXPECT_EQ(service().phase().kind, PhaseKind::available);
}

// The key the build was configured with (CI configures the test key), not one a test hands in.
TEST_F(UpdateCheck, TheBuildsOwnKeyVerifiesAManifestSignedWithIt)
{
    WYVRA_REQUIRE(SecurityRules::updatePublicKey == TestUpdateKey::publicKey(),
                  "built without the test release key (-DWYVRA_UPDATE_PUBLIC_KEY, as .ci/run sets it)");
    // Takes away the key that the fixture would hand to the service, which then falls back on the
    // one it was built with. The last line confirms which key was used.
    publicKey = std::nullopt;
    serveManifest(manifest());
    await(service().checkForUpdates(true));
    EXPECT_EQ(service().phase().kind, PhaseKind::available);
    EXPECT_EQ(service().publicKey(), TestUpdateKey::publicKey());
}

TEST_F(UpdateCheck, AnEndlessManifestIsReadNoFurtherThanItsBound)
{
    // Neither form announces a length, so the reader has to stop by its own count.
    for (const auto body : {EndlessHttpServer::Body::chunked, EndlessHttpServer::Body::untilClosed}) {
        EndlessHttpServer endless(body, "application/json");
        // Begins like a real manifest with a string that never ends, so the content gives no early
        // reason to turn it down.
        endless.setPrefix(R"({"notes":[")");
        // Points the web host at the endless server until this round of the loop is over.
        ScopedSetting endlessWeb{platform::Hosts::webVariable, endless.url().toEncoded()};
        for (const bool userInitiated : {true, false}) {
            service().setPhase(UpdatePhase::of(PhaseKind::idle));
            await(service().checkForUpdates(userInitiated));
            EXPECT_EQ(service().phase(), userInitiated ? UpdatePhase::failed(FriendlyError::genericMessage())
                                                       : UpdatePhase::of(PhaseKind::idle));
        }
        // One request for each of the two checks, so a read that was cut off is not tried again by
        // itself.
        EXPECT_EQ(endless.requests(), 2);
        // This allows 64 MiB for each of the two requests. It is meant to be wide, as bytes sent
        // include those still in socket buffers that the reader never took.
        EXPECT_LT(endless.bytesSent(), 2 * 64 * 1024 * 1024) << "read on past the manifest's bound";
    }
}

// Each byte comes well within the idle time-out, so only the whole read's deadline ends it; the
// check after it is not held up and reads the next manifest.
TEST_F(UpdateCheck, AManifestSentAByteAtATimeStopsAtItsDeadline)
{
    // Shortened so that the test does not wait long. At a pause of 20 ms about 50 sends fit into
    // it, far from the end of a body that has none.
    manifestDeadline = 1s;
    {
        // The inner scope ends the slow server and gives the web host setting back before the
        // ordinary manifest is served below.
        EndlessHttpServer trickle(EndlessHttpServer::Body::chunked, "application/json");
        trickle.setPrefix(R"({"notes":[")");
        trickle.setSlow(20ms);
        ScopedSetting trickleWeb{platform::Hosts::webVariable, trickle.url().toEncoded()};
        await(service().checkForUpdates(true));
        EXPECT_EQ(service().phase().kind, PhaseKind::failed);
        await(service().checkForUpdates(false));
        EXPECT_EQ(service().phase(), UpdatePhase::of(PhaseKind::idle));
        // The second check made a request of its own, so the first one had let go of its place
        // when it timed out.
        EXPECT_EQ(trickle.requests(), 2);
    }
    serveManifest(manifest());
    await(service().checkForUpdates(true));
    EXPECT_EQ(service().phase().kind, PhaseKind::available);
}

TEST_F(UpdateCheck, TheManifestIsJudgedBeforeAnythingIsOffered)
{
    const QString generic = FriendlyError::genericMessage();
    // Each case spoils one thing in an otherwise good manifest. Where the user sees a failure, the
    // automatic check ends in upToDate and not in idle, because the manifest could be read and was
    // merely not acceptable.
    const struct {
        const char* name;
        // Receives a fresh manifest for each run, so no change carries over to the next case.
        std::function<void(QJsonObject&)> change;
        UpdatePhase userPhase; // a check the user asked for
        UpdatePhase quietPhase; // the automatic check
    } cases[] = {
        {"not available", [](QJsonObject& m) { m[u"available"_s] = false; }, UpdatePhase::of(PhaseKind::upToDate),
         UpdatePhase::of(PhaseKind::upToDate)},
        {"an empty version", [](QJsonObject& m) { m[u"version"_s] = u""_s; }, UpdatePhase::of(PhaseKind::upToDate),
         UpdatePhase::of(PhaseKind::upToDate)},
        {"an older version", [](QJsonObject&) {}, UpdatePhase::of(PhaseKind::upToDate), UpdatePhase::of(PhaseKind::upToDate)},
        {"plain http on the web host's name",
         [&](QJsonObject& m) { m[u"url"_s] = u"http://wyvra.app/p.tar.xz"_s; }, UpdatePhase::failed(generic),
         UpdatePhase::of(PhaseKind::upToDate)},
        {"another host", [&](QJsonObject& m) { m[u"url"_s] = u"https://example.com/p.tar.xz"_s; },
         UpdatePhase::failed(generic), UpdatePhase::of(PhaseKind::upToDate)},
        {"no signature", [](QJsonObject& m) { m.remove(u"signature"_s); }, UpdatePhase::failed(generic),
         UpdatePhase::of(PhaseKind::upToDate)},
        {"a signature over another digest",
         [](QJsonObject& m) { m[u"sha256"_s] = TestUpdateKey::sha256("something else"); }, UpdatePhase::failed(generic),
         UpdatePhase::of(PhaseKind::upToDate)},
        {"a signature over another build", [](QJsonObject& m) { m[u"build"_s] = u"901"_s; },
         UpdatePhase::failed(generic), UpdatePhase::of(PhaseKind::upToDate)},
        {"no digest", [](QJsonObject& m) { m.remove(u"sha256"_s); }, UpdatePhase::failed(generic),
         UpdatePhase::of(PhaseKind::upToDate)},
        {"a newer C library required", [](QJsonObject& m) { m[u"minimumSystemVersion"_s] = u"99.0"_s; },
         UpdatePhase::of(PhaseKind::upToDate), UpdatePhase::of(PhaseKind::upToDate)},
    };
    for (const auto& c : cases) {
        for (const bool userInitiated : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (userInitiated ? " (user)" : " (automatic)"));
            // Editing the build or the digest afterwards breaks the signature, as two of the cases
            // show. The older release is therefore made by manifest() itself, so that its version
            // is what gets judged.
            QJsonObject body = std::string_view(c.name) == "an older version" ? manifest(u"0.0.9"_s, u"900"_s) : manifest();
            c.change(body);
            web.clearRoutes();
            serveManifest(body);
            // Without the reset a phase left by the previous case could pass for the result of
            // this one.
            service().setPhase(UpdatePhase::of(PhaseKind::idle));
            await(service().checkForUpdates(userInitiated));
            EXPECT_EQ(service().phase(), userInitiated ? c.userPhase : c.quietPhase);
            // Every decoded manifest counts as a check.
            EXPECT_EQ(suite().date(u"wyvra_mac_update_last_check"_s), clock->currentTime());
        }
    }
}

TEST_F(UpdateCheck, ASignedNewerBuildIsAvailableWithItsRelease)
{
    serveManifest(manifest());
    await(service().checkForUpdates(false));
    EXPECT_EQ(service().phase(), UpdatePhase::available(release()));
    EXPECT_EQ(web.lastRequest().path, u"/download/linux/latest"_s);
    // The request carries no account credentials.
    EXPECT_FALSE(web.lastRequest().hasHeader("Authorization"));

    // The same version and a newer build is newer too; an older build is not.
    for (const auto& [build, kind] : {std::pair{u"2"_s, PhaseKind::available}, std::pair{u"1"_s, PhaseKind::upToDate},
                                      std::pair{u""_s, PhaseKind::upToDate}}) {
        web.clearRoutes();
        // With the installed version unchanged, the build decides: 2 is newer, 1 is not, and an
        // empty build never counts as newer.
        serveManifest(manifest(MacUpdateService::installedShortVersion(), build));
        await(service().checkForUpdates(true));
        EXPECT_EQ(service().phase().kind, kind) << build.toStdString();
    }
}

TEST_F(UpdateCheck, FailuresAreQuietUnlessTheUserAsked)
{
    // The three cases fail at different points: the server's status, the decoding of the body,
    // where "yes" stands in place of a boolean, and the connection itself. Each brings its own
    // message when the user asked.
    const struct {
        const char* name;
        std::function<void()> serve;
        QString userMessage;
    } cases[] = {
        {"a server error", [&] { web.on("GET", "/download/linux/latest").reply(500, "{}"); }, FriendlyError::genericMessage()},
        {"a body that is not a manifest", [&] { web.on("GET", "/download/linux/latest").reply(200, R"({"available":"yes"})"); },
         u"We couldn't read the response. Please try again."_s},
        {"no answer", [&] { web.on("GET", "/download/linux/latest").reply(200, "").dropConnection(); },
         FriendlyError::networkMessage(-1005)},
    };
    for (const auto& c : cases) {
        for (const bool userInitiated : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (userInitiated ? " (user)" : " (automatic)"));
            web.clearRoutes();
            c.serve();
            // Starts from upToDate so that the quiet return to idle is a visible change and not
            // the phase left untouched.
            service().setPhase(UpdatePhase::of(PhaseKind::upToDate));
            await(service().checkForUpdates(userInitiated));
            EXPECT_EQ(service().phase(), userInitiated ? UpdatePhase::failed(c.userMessage) : UpdatePhase::of(PhaseKind::idle));
            // No date is stored, so the daily limit does not hold back the next check.
            EXPECT_FALSE(suite().date(u"wyvra_mac_update_last_check"_s)) << "a failed check is tried again";
        }
    }
}

// A check starts from a clean staging folder: earlier packages go, and so does the part file of a
// transfer that a quit or a crash cut short (it would otherwise stay there for good).
TEST_F(UpdateCheck, ACheckClearsEarlierPackagesAndTransfersCutShort)
{
    const QString staging = stagingFolder();
    writeFile(staging + u"/Wyvra-8.0.tar.xz"_s, "an earlier package");
    writeFile(staging + u"/Wyvra-8.5.tar.xz.part"_s, "a transfer cut short");
    writeFile(staging + u"/notes.txt"_s, "not a package");
    // An old release leads to no download, so whatever is in the folder afterwards is the work of
    // the clean-up alone.
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    await(service().checkForUpdates(true));
    EXPECT_EQ(service().phase(), UpdatePhase::of(PhaseKind::upToDate));
    // Hidden files are listed too, so a leftover under a dotted name would be noticed. A file that
    // is neither a package nor a part file has to stay.
    EXPECT_EQ(QDir(staging).entryList(QDir::Files | QDir::Hidden), QStringList{u"notes.txt"_s});
}

// A staging folder that is a link leads elsewhere: the clean-up leaves what lies there alone and
// changes nothing about that folder.
TEST_F(UpdateCheck, TheCleanUpNeverRemovesThroughALinkedStagingFolder)
{
    const QString staging = stagingFolder();
    QTemporaryDir elsewhere;
    // The fixture's own folder has to go first, because QFile::link does not replace something
    // that already exists.
    ASSERT_TRUE(QDir(staging).removeRecursively());
    // The first argument is the target and the second the name of the link.
    ASSERT_TRUE(QFile::link(elsewhere.path(), staging));
    // QTemporaryDir makes its folder for the owner alone. Opening it to 0755 lets the last check
    // notice if preparing the staging folder had tightened the permissions through the link.
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);
    writeFile(elsewhere.filePath(u"Wyvra-8.0.tar.xz"_s), "someone else's package");
    writeFile(elsewhere.filePath(u"Wyvra-8.5.tar.xz.part"_s), "someone else's transfer");
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    await(service().checkForUpdates(true));
    // Both names would be removed from an ordinary staging folder, as the test before shows, so
    // their survival is down to the link.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"Wyvra-8.0.tar.xz"_s, u"Wyvra-8.5.tar.xz.part"_s}));
    EXPECT_EQ(wyvra::testing::fileMode(elsewhere.path()), 0755);
}

// Nor inside a staging folder that another user owns: what lies there is theirs.
TEST_F(UpdateCheck, TheCleanUpLeavesAnotherUsersStagingFolderAlone)
{
    const QString staging = stagingFolder();
    // Written before the folder changes hands. The file keeps its owner, so it is the owner of the
    // folder that has to hold the clean-up back.
    writeFile(staging + u"/Wyvra-8.0.tar.xz"_s, "another user's package");
    constexpr uid_t nobody = 65534;
    // Handing a folder to another user takes special rights, so for an ordinary user the test is
    // skipped and not failed.
    if (::chown(QFile::encodeName(staging).constData(), nobody, nobody) != 0)
        GTEST_SKIP() << "only the superuser can hand a folder to another user";
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    await(service().checkForUpdates(true));
    EXPECT_TRUE(QFile::exists(staging + u"/Wyvra-8.0.tar.xz"_s));
}

TEST_F(UpdateCheck, ABuildTheUpdaterRejectedIsNeverOfferedAgain)
{
    const UpdateRelease offered = release();
    // The digest is stored in upper case, so a match shows that the case of its letters makes no
    // difference.
    suite().setString(u"wyvra_mac_update_rejected_build"_s,
                      UpdateRules::releaseIdentity(offered.version, offered.build, offered.sha256->toUpper()));
    serveManifest(manifest());
    // The automatic check passes the rejected build over in silence, and the user's own check
    // below is told the reason.
    await(service().checkForUpdates(false));
    EXPECT_EQ(service().phase(), UpdatePhase::of(PhaseKind::idle));
    await(service().checkForUpdates(true));
    EXPECT_EQ(service().phase(), UpdatePhase::failed(UpdateTexts::rejected()));

    // Another package of the same version is a new release.
    package = QByteArray(1000, 'q');
    web.clearRoutes();
    // manifest() is called again after the package has changed, so version and build are the same
    // but the digest differs, and with it the identity that was rejected.
    serveManifest(manifest());
    await(service().checkForUpdates(false));
    EXPECT_EQ(service().phase().kind, PhaseKind::available);
}

TEST_F(UpdateCheck, TheDailyCheckRunsOncePerDayAndWhenItsDateLiesAhead)
{
    // An old release keeps the phase out of the way, so that the number of requests alone tells
    // whether a check ran.
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    await(service().checkIfDue());
    // The first call found no stored date and was due; this one comes at the same moment of the
    // test clock and must do nothing.
    await(service().checkIfDue());
    EXPECT_EQ(web.requests().size(), 1);

    // One second short of a day of 86400 seconds. The next step makes it exactly a day, which
    // already counts as due.
    clock->advance(86399);
    await(service().checkIfDue());
    EXPECT_EQ(web.requests().size(), 1);
    clock->advance(1);
    await(service().checkIfDue());
    EXPECT_EQ(web.requests().size(), 2);

    // A last check in the future (a clock put back) does not hold checks off until then.
    suite().setDate(u"wyvra_mac_update_last_check"_s, clock->currentTime().addDays(30));
    await(service().checkIfDue());
    EXPECT_EQ(web.requests().size(), 3);
}

TEST_F(UpdateCheck, TwoChecksAtOnceMakeOneRequest)
{
    // The delay keeps the first request open while the second check starts.
    web.on("GET", "/download/linux/latest").reply(200, QJsonDocument(manifest(u"0.0.1"_s, u"1"_s)).toJson()).delay(100);
    // Both are started before either is awaited, or the second would simply find that the check is
    // no longer due.
    auto first = service().checkIfDue();
    auto second = service().checkIfDue();
    // The later call is awaited first: it has to complete as well, although it sends no request of
    // its own.
    await(std::move(second));
    await(std::move(first));
    EXPECT_EQ(web.requests().size(), 1);
    EXPECT_EQ(service().phase(), UpdatePhase::of(PhaseKind::upToDate));
}

TEST_F(UpdateCheck, TheOfferPassesOverASkippedReleaseOnlyWhenNobodyAsked)
{
    serveManifest(manifest());
    // Skipping needs no earlier check. What is stored is the version with its build, without the
    // digest.
    service().skipVersion(release());
    EXPECT_EQ(suite().string(u"wyvra_mac_update_skipped_version"_s), u"9.0 (900)"_s);

    await(service().checkIfDue());
    // A skipped release ends the automatic check in idle, not in available, so nothing invites the
    // user to install it.
    EXPECT_EQ(service().phase(), UpdatePhase::of(PhaseKind::idle));
    EXPECT_FALSE(service().showUpdateSheet());

    // The user's own check offers it; with automatic installation off, in the sheet.
    installUpdater();
    service().setAutoInstallUpdates(false);
    await(service().checkForUpdates(true));
    // The argument says that the user asked, so the stored skip does not hold the offer back.
    await(service().offerUpdate(true));
    EXPECT_EQ(service().phase(), UpdatePhase::available(release()));
    EXPECT_TRUE(service().showUpdateSheet());
}

TEST_F(UpdateCheck, TheMenuCommandReportsEachResultAsANewNotice)
{
    // Keeps each announced value, including the empty ones, since the order of the changes is what
    // is tested.
    QList<std::optional<MenuCheckNotice>> notices;
    QObject::connect(&service(), &MacUpdateService::menuCheckNoticeChanged, &service(),
                     [&] { notices << service().menuCheckNotice(); });
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    await(service().checkFromMenu());
    await(service().checkFromMenu());
    const MenuCheckNotice upToDate{MenuCheckNotice::Kind::upToDate, {}};
    // Two checks give three changes. The notice is cleared before the second result, which would
    // otherwise equal the first and go unnoticed.
    EXPECT_EQ(notices, (QList<std::optional<MenuCheckNotice>>{upToDate, std::nullopt, upToDate}));

    web.clearRoutes();
    web.on("GET", "/download/linux/latest").reply(503, "{}");
    await(service().checkFromMenu());
    // Unlike an automatic check, the menu command reports a failure.
    EXPECT_EQ(service().menuCheckNotice(), (MenuCheckNotice{MenuCheckNotice::Kind::failed, FriendlyError::genericMessage()}));

    // A release this copy has no updater for is named, with the reason it is not offered.
    web.clearRoutes();
    serveManifest(manifest());
    await(service().checkFromMenu());
    EXPECT_EQ(service().menuCheckNotice(),
              (MenuCheckNotice{MenuCheckNotice::Kind::cannotInstall,
                               u"Wyvra 9.0 (900) is available. The updater component is missing from this build."_s}));
    EXPECT_FALSE(service().showUpdateSheet());
    // The release stays known as available even though this copy cannot install it.
    EXPECT_EQ(service().phase().kind, PhaseKind::available);
}

TEST_F(UpdateCheck, TheMenuCommandOffersAnUpdateInTheSheetWhereTheUpdaterIs)
{
    // With the updater in place the same manifest leads to the sheet and not to the notice of the
    // previous test.
    installUpdater();
    service().setAutoInstallUpdates(false);
    serveManifest(manifest());
    await(service().checkFromMenu());
    EXPECT_TRUE(service().showUpdateSheet());
    // The sheet is the answer to the command, so no notice appears beside it.
    EXPECT_FALSE(service().menuCheckNotice());
    EXPECT_EQ(service().phase().kind, PhaseKind::available);
}

TEST_F(UpdateCheck, TheMenuCommandOnlyShowsWorkInProgress)
{
    // From each of these phases the command must leave the work alone and at most bring its sheet
    // into view.
    for (const PhaseKind kind : {PhaseKind::downloading, PhaseKind::verifying, PhaseKind::readyToInstall,
                                 PhaseKind::waitingToInstall, PhaseKind::installing}) {
        // Closed again for each phase, or the sheet opened in one round would pass for the result
        // of the next.
        service().setShowUpdateSheet(false);
        service().setPhase(UpdatePhase::of(kind));
        await(service().checkFromMenu());
        // Once the installation itself is running the sheet is not opened.
        EXPECT_EQ(service().showUpdateSheet(), kind != PhaseKind::installing) << int(kind);
        EXPECT_EQ(service().phase().kind, kind);
    }
    // Counted over all five phases: the command started no new check while work was in progress.
    EXPECT_TRUE(web.requests().isEmpty());
}

} // namespace
} // namespace wyvra::testing
