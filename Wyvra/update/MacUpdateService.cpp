/*
 * Decides whether a newer release exists and whether to offer it or install it unattended, and
 * publishes the result as a phase that views follow. A check fetches the manifest, passes it
 * through a chain of tests and ends in a phase; offerUpdate then turns an available release into a
 * download or a sheet. Checks and downloads share m_inFlight, so a second one returns at once
 * while the first runs. Coroutines can outlive the service, so after a wait they look at a copy of
 * m_alive, or a QPointer, before touching members. Skipped, rejected and already attempted
 * releases are remembered in the defaults.
 */
#include "Wyvra/update/MacUpdateService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/update/UpdateDownloader.h"
#include "Wyvra/update/UpdateKeys.h"
#include "Wyvra/update/UpdateRules.h"
#include "Wyvra/update/UpdateTexts.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/DecodingError.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/time/Clock.h"
#include "shared/SecurityRules.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#ifndef WYVRA_VERSION
// This fallback takes part in the comparison with the manifest: a program built without a version
// counts as 1.0 build 1, so a release of 1.0 with a higher build is newer.
#define WYVRA_VERSION "1.0"
#endif
#ifndef WYVRA_BUILD_NUMBER
#define WYVRA_BUILD_NUMBER "1"
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

using Kind = UpdatePhase::Kind;

QString UpdateRelease::displayVersion() const
{
    // A build that is absent or empty leaves no brackets: version 1.2 with build 34 gives "1.2
    // (34)", without a build just "1.2".
    if (build && !build->isEmpty())
        return u"%1 (%2)"_s.arg(version, *build);
    return version;
}

MacUpdateService::MacUpdateService(Environment environment)
    : m_environment(std::move(environment))
{
}

MacUpdateService::~MacUpdateService()
{
    *m_alive = false;
    if (m_activeDownloader)
        m_activeDownloader->cancel();
}

QSet<QString>& MacUpdateService::installBlockers()
{
    // One set for the whole process, not one per service. Whoever inserts a name must remove it
    // again, since a single remaining entry keeps isBusy() true.
    static QSet<QString> blockers;
    return blockers;
}

MacUpdateService::InstallWait MacUpdateService::installWait()
{
    // Sign-in wins when both screens are entered. Any other entry, or none at all, gives activity,
    // the one answer to which waitForQuietMoment applies its time limit.
    if (installBlockers().contains(QString::fromLatin1(loginScreen)))
        return InstallWait::signIn;
    if (installBlockers().contains(QString::fromLatin1(onboardingScreen)))
        return InstallWait::setup;
    return InstallWait::activity;
}

void MacUpdateService::setPhase(const Phase& phase)
{
    if (phase == m_phase)
        return;
    // Stored before the signal, so that a slot reading phase() sees the new value. The equality
    // test above keeps a repeated phase from signalling again.
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void MacUpdateService::setShowUpdateSheet(bool show)
{
    if (show == m_showUpdateSheet)
        return;
    m_showUpdateSheet = show;
    Q_EMIT showUpdateSheetChanged();
}

void MacUpdateService::setMenuCheckNotice(const std::optional<MenuCheckNotice>& notice)
{
    // An equal notice raises no signal, which is why checkFromMenu clears the old one before it
    // sets the same answer again.
    if (notice == m_menuCheckNotice)
        return;
    m_menuCheckNotice = notice;
    Q_EMIT menuCheckNoticeChanged();
}

std::shared_ptr<platform::Defaults> MacUpdateService::defaults() const
{
    if (auto suite = WyvraDataService::sharedDefaults())
        return suite;
    return platform::Defaults::standard();
}

QCoro::Task<void> MacUpdateService::sleep(std::chrono::milliseconds duration)
{
    if (m_environment.sleep)
        return m_environment.sleep(duration);
    return QCoro::sleepFor(duration);
}

QString MacUpdateService::programFolder() const
{
    return m_environment.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_environment.programFolder;
}

QString MacUpdateService::publicKey() const
{
    return m_environment.publicKey.value_or(SecurityRules::updatePublicKey.toString());
}

QString MacUpdateService::installedShortVersion()
{
    // The macro can be defined and still be empty, which the #ifndef above does not catch.
    const QString version = QStringLiteral(WYVRA_VERSION);
    return version.isEmpty() ? u"1.0"_s : version;
}

QString MacUpdateService::installedBuild()
{
    const QString build = QStringLiteral(WYVRA_BUILD_NUMBER);
    return build.isEmpty() ? u"1"_s : build;
}

QString MacUpdateService::installedVersionDisplay()
{
    const QString version = installedShortVersion();
    const QString build = installedBuild();
    // A build equal to the version is not repeated: 1.0 with build 1 shows "1.0 (1)", 1.0 with
    // build 1.0 shows "1.0".
    if (!build.isEmpty() && build != version)
        return u"%1 (%2)"_s.arg(version, build);
    return version;
}

// ---- The automatic check

QCoro::Task<void> MacUpdateService::checkIfDue()
{
    removeLeftovers();
    const auto last = defaults()->date(QString::fromLatin1(UpdateKeys::lastCheck));
    // A date in the future (a clock set back, a copied profile) counts as due: otherwise no check
    // would run until that date.
    if (last) {
        // With an interval of 86400 s, a check 10800 s ago ends here, one exactly 86400 s ago is
        // due, and a date 60 s ahead gives -60 and is due as well.
        const qint64 since = last->secsTo(platform::Clock::now());
        if (since >= 0 && since < checkInterval.count())
            co_return;
    }
    // The service may be destroyed during the check; the pointer is then null and no offer
    // follows.
    QPointer<MacUpdateService> self(this);
    co_await checkForUpdates(false);
    if (self)
        co_await offerUpdate(false);
}

// ---- The check

QCoro::Task<void> MacUpdateService::checkForUpdates(bool userInitiated)
{
    if (m_inFlight)
        co_return;
    // These phases belong to a download or an installation under way, and a check would overwrite
    // them. readyToInstall is let through.
    switch (m_phase.kind) {
    case Kind::downloading:
    case Kind::verifying:
    case Kind::waitingToInstall:
    case Kind::installing:
        co_return;
    default:
        break;
    }
    m_inFlight = true;
    // Must come before the phase changes: the path of a staged package is held only in the
    // readyToInstall phase, and it is what spares that file from the cleaning.
    cleanStagingFolder(m_phase.kind == Kind::readyToInstall ? m_phase.file : QString());
    removeLeftovers();
    setPhase(Phase::of(Kind::checking));

    const QUrl web = platform::Hosts::web();
    QUrl manifestUrl = web;
    manifestUrl.setPath(QString::fromLatin1(UpdateRules::manifestPath));
    if (!manifestUrl.isValid() || manifestUrl.host().isEmpty()) {
        setPhase(Phase::failed(FriendlyError::genericMessage()));
        m_inFlight = false;
        co_return;
    }

    platform::UrlRequest request(manifestUrl);
    request.timeout = 20s;
    request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCacheData;
    request.maxBodyBytes = UpdateRules::maxManifestBytes;
    // A manifest sent a byte at a time must not keep the check, and every later one, waiting.
    request.deadline = m_environment.manifestDeadline.value_or(defaultManifestDeadline);
    std::optional<platform::UrlDataResult> answer;
    bool tooLong = false;
    std::exception_ptr transportError;
    // A copy of the shared flag, not a reference to the member, so it can still be read after the
    // service is destroyed.
    std::shared_ptr<bool> alive = m_alive;
    try {
        // The network stops reading at the bound: the daily check runs unattended.
        auto fetching = platform::UrlSession::shared().data(request);
        answer = co_await std::move(fetching);
    } catch (const platform::UrlError& error) {
        if (error.code() == platform::UrlError::DataLengthExceedsMaximum)
            tooLong = true;
        else
            transportError = std::current_exception();
    } catch (...) {
        transportError = std::current_exception();
    }
    if (!*alive)
        co_return;
    // Ends the check for good and bad results alike: picks the phase by who asked, then frees
    // m_inFlight. Each return below must go through it, or no later check or download could start.
    // Quiet checks get idle where the user would get an error.
    const auto fail = [&](const Phase& userPhase, const Phase& quietPhase) {
        setPhase(userInitiated ? userPhase : quietPhase);
        m_inFlight = false;
    };
    if (transportError) {
        fail(Phase::failed(FriendlyError::message(transportError)), Phase::of(Kind::idle));
        co_return;
    }
    // tooLong is tested first because answer is empty in that case and must not be dereferenced.
    if (tooLong || !answer->response.isSuccess()) {
        fail(Phase::failed(FriendlyError::genericMessage()), Phase::of(Kind::idle));
        co_return;
    }
    const auto manifest = json::decode<UpdateManifest>(answer->body);
    if (!manifest) {
        fail(Phase::failed(FriendlyError::message(json::DecodingError(manifest.error()))), Phase::of(Kind::idle));
        co_return;
    }
    // Recorded only once a manifest has been decoded, so a network or decoding failure does not
    // use up the day's check. The tests below no longer matter for it: a refused release also
    // waits a full interval.
    defaults()->setDate(QString::fromLatin1(UpdateKeys::lastCheck), platform::Clock::now());

    if (!manifest->available || !manifest->version || manifest->version->isEmpty()) {
        fail(Phase::of(Kind::upToDate), Phase::of(Kind::upToDate));
        co_return;
    }
    const QUrl url(manifest->url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        fail(Phase::of(Kind::upToDate), Phase::of(Kind::upToDate));
        co_return;
    }
    Release release{*manifest->version, manifest->build, manifest->notes.value_or(QStringList()), manifest->sha256,
                    manifest->size, url, manifest->signature};
    // An address we do not trust and a release the release key did not sign end alike.
    if (!UpdateRules::isTrustedDownloadURL(url, web) || !UpdateRules::isSigned(release, publicKey())) {
        fail(Phase::failed(FriendlyError::genericMessage()), Phase::of(Kind::upToDate));
        co_return;
    }
    // The version decides first and the build only breaks a tie. With 1.0 build 1 installed, 1.0
    // build 2 is offered, while 1.0 without a build counts as up to date.
    const int byVersion = UpdateRules::compareVersions(release.version, installedShortVersion());
    const bool newerBuild = release.build && !release.build->isEmpty()
                            && UpdateRules::compareVersions(*release.build, installedBuild()) > 0;
    if (byVersion < 0 || (byVersion == 0 && !newerBuild)) {
        fail(Phase::of(Kind::upToDate), Phase::of(Kind::upToDate));
        co_return;
    }
    if (manifest->minimumSystemVersion && !manifest->minimumSystemVersion->isEmpty()
        && UpdateRules::compareVersions(UpdateRules::systemVersion(), *manifest->minimumSystemVersion) < 0) {
        fail(Phase::of(Kind::upToDate), Phase::of(Kind::upToDate));
        co_return;
    }
    // The stored identity is compared with one made from version, build and SHA-256 together, not
    // from the version alone.
    const auto rejected = defaults()->string(QString::fromLatin1(UpdateKeys::rejectedBuild));
    if (rejected && *rejected == UpdateRules::releaseIdentity(release.version, release.build, release.sha256)) {
        fail(Phase::failed(UpdateTexts::rejected()), Phase::of(Kind::idle));
        co_return;
    }
    fail(Phase::available(release), Phase::available(release));
}

// ---- The menu command

QCoro::Task<void> MacUpdateService::checkFromMenu()
{
    switch (m_phase.kind) {
    case Kind::downloading:
    case Kind::verifying:
    case Kind::readyToInstall:
    case Kind::waitingToInstall:
        setShowUpdateSheet(true);
        co_return;
    case Kind::installing:
        co_return;
    default:
        break;
    }
    std::shared_ptr<bool> alive = m_alive;
    co_await checkForUpdates(true);
    if (!*alive)
        co_return;
    // If another check was already running, the call above returned at once; this waits for that
    // one, at most 120 looks of 250 ms, about 30 s.
    for (int look = 0; look < 120 && m_phase.kind == Kind::checking; ++look) {
        co_await sleep(250ms);
        if (!*alive)
            co_return;
    }
    // A quiet check that failed leaves idle, which has no answer for the user. Checking again as a
    // user check yields a phase with a message.
    if (m_phase.kind == Kind::idle) {
        co_await checkForUpdates(true);
        if (!*alive)
            co_return;
    }
    if (m_menuCheckNotice) {
        // Cleared first, so that an observer sees the same notice again as a new one.
        setMenuCheckNotice(std::nullopt);
        co_await sleep(150ms);
        if (!*alive)
            co_return;
    }
    switch (m_phase.kind) {
    case Kind::available:
        if (!hasUpdater()) {
            // Nothing to install it with: the check's answer says so instead of offering it.
            setMenuCheckNotice(MenuCheckNotice{MenuCheckNotice::Kind::cannotInstall,
                                               UpdateTexts::availableWithoutUpdater(m_phase.release->displayVersion())});
            break;
        }
        setShowUpdateSheet(true);
        co_await offerUpdate(true);
        break;
    case Kind::failed:
        setMenuCheckNotice(MenuCheckNotice{MenuCheckNotice::Kind::failed, m_phase.message});
        break;
    case Kind::upToDate:
        setMenuCheckNotice(MenuCheckNotice{MenuCheckNotice::Kind::upToDate, {}});
        break;
    default:
        break;
    }
}

// ---- Offering and installing without the user

QCoro::Task<void> MacUpdateService::offerUpdate(bool userInitiated)
{
    if (m_phase.kind != Kind::available || !m_phase.release)
        co_return;
    // A copy, because setPhase replaces the phase that holds the original.
    const Release release = *m_phase.release;
    if (!userInitiated) {
        const auto skipped = defaults()->string(QString::fromLatin1(UpdateKeys::skippedVersion));
        // Only automatic offers respect the skip; a user who asks is offered the skipped release
        // again.
        if (skipped && *skipped == UpdateRules::releaseLabel(release)) {
            setPhase(Phase::of(Kind::idle));
            co_return;
        }
    }
    if (canInstallSilently(release)) {
        co_await downloadRelease(release);
        co_return;
    }
    if (hasUpdater())
        setShowUpdateSheet(true);
}

bool MacUpdateService::autoInstallUpdates() const
{
    const QVariant stored = defaults()->object(QString::fromLatin1(UpdateKeys::autoInstall));
    // A missing value, or one not stored as a bool, counts as on.
    return stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
}

void MacUpdateService::setAutoInstallUpdates(bool on)
{
    Q_EMIT autoInstallUpdatesChanged();
    defaults()->setBool(QString::fromLatin1(UpdateKeys::autoInstall), on);
}

bool MacUpdateService::wasSilentlyAttempted(const Release& release) const
{
    const auto attempted = defaults()->string(QString::fromLatin1(UpdateKeys::silentAttempt));
    return attempted && *attempted == UpdateRules::releaseLabel(release);
}

bool MacUpdateService::canInstallSilently(const Release& release)
{
    // The preflight stands last, so it is computed only when the cheaper conditions hold.
    // downloadRelease asks again after verifying and after the wait, since the setting may have
    // changed meanwhile.
    return autoInstallUpdates() && release.sha256 && !release.sha256->isEmpty() && !wasSilentlyAttempted(release)
           && !preflightReason();
}

std::optional<QString> MacUpdateService::preflightReason()
{
    if (!m_preflightComputed) {
        m_preflightReason = installPreflight();
        m_preflightComputed = true;
    }
    return m_preflightReason;
}

bool MacUpdateService::isBusy() const
{
    return !installBlockers().isEmpty() || (m_environment.dictationActive && m_environment.dictationActive());
}

QCoro::Task<void> MacUpdateService::waitForQuietMoment(Release release)
{
    if (!isBusy())
        co_return;
    setPhase(Phase::waitingToInstall(release));
    const QDateTime start = platform::Clock::now();
    std::shared_ptr<bool> alive = m_alive;
    int quietLooks = 0;
    for (;;) {
        co_await sleep(quietLookInterval);
        // The return does not say why the wait ended; the caller must check both conditions again.
        if (!*alive || m_cancelRequested)
            co_return;
        if (isBusy())
            quietLooks = 0;
        else if (++quietLooks >= 2)
            co_return;
        // The limit is for replies and voice; the sign-in and the onboarding are waited out.
        if (start.msecsTo(platform::Clock::now()) >= std::chrono::milliseconds(quietWaitLimit).count()
            && installWait() == InstallWait::activity)
            co_return;
    }
}

// ---- User actions

void MacUpdateService::install()
{
    if (m_phase.kind == Kind::available && m_phase.release && canInstallSilently(*m_phase.release)) {
        downloadRelease(*m_phase.release);
        return;
    }
    if (m_phase.kind == Kind::available && !hasUpdater())
        return; // offered nowhere, so not installed from here either
    setShowUpdateSheet(true);
}

void MacUpdateService::skipVersion(const Release& release)
{
    // The label is taken first: release may refer to the current phase's own release, which
    // setPhase below replaces.
    defaults()->setString(QString::fromLatin1(UpdateKeys::skippedVersion), UpdateRules::releaseLabel(release));
    setShowUpdateSheet(false);
    setPhase(Phase::of(Kind::idle));
    cleanStagingFolder();
}

void MacUpdateService::cancelUpdate()
{
    if (m_phase.kind != Kind::downloading && m_phase.kind != Kind::verifying && m_phase.kind != Kind::waitingToInstall)
        return;
    // Only a request: downloadRelease sees the flag after its current wait, removes the file and
    // returns to available. During the quiet wait that can take up to one look of 5 s.
    m_cancelRequested = true;
    if (m_activeDownloader)
        m_activeDownloader->cancel();
    setShowUpdateSheet(false);
}

void MacUpdateService::retryUpdate()
{
    // Without this, wasSilentlyAttempted would still bar the release from an unattended
    // installation.
    defaults()->remove(QString::fromLatin1(UpdateKeys::silentAttempt));
    // The pointer is a parameter, not a capture: a coroutine keeps its parameters in its frame,
    // while captures would vanish with the temporary lambda at the first suspension.
    [](QPointer<MacUpdateService> self) -> QCoro::Task<void> {
        co_await self->checkForUpdates(true);
        if (self)
            co_await self->offerUpdate(true);
    }(this);
}

} // namespace wyvra
