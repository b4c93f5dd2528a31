#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/update/UpdateRecords.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

namespace platform {
class Defaults;
}
class UpdateDownloader;

// The application's self-update: the daily check of the signed manifest, the download and
// verification of the package into Wyvra/Updates, the hand-off to wyvra-updater through
// Wyvra/Updater, and the read-back of its result. One instance on the main thread; views follow
// its published phase, showUpdateSheet and menuCheckNotice. Nothing is offered, downloaded or
// handed off unless the release key's signature covers the release's version, build and SHA-256.
class MacUpdateService : public QObject, public ServiceSeam<MacUpdateService> {
    Q_OBJECT
public:
    using ServiceSeam<MacUpdateService>::install; // beside the service's own install()
    using Phase = UpdatePhase;
    using Release = UpdateRelease;

    static constexpr std::chrono::seconds checkInterval{86400};
    static constexpr std::chrono::seconds quietLookInterval{5};
    static constexpr std::chrono::seconds quietWaitLimit{1200};
    static constexpr std::chrono::seconds watchTick{1};
    static constexpr std::chrono::seconds pickUpLimit{15};
    static constexpr std::chrono::seconds finishLimit{120};
    static constexpr std::chrono::seconds defaultManifestDeadline{60};

    // What the service runs on. Unset members take the real desktop: the folder of the running
    // program, the compiled-in release key, Qt timers, QProcess::startDetached (no shell) and
    // QDesktopServices.
    struct Environment {
        QString programFolder;
        std::optional<QString> publicKey;
        std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
        // Keyboard dictation is listening or finalising.
        std::function<bool()> dictationActive;
        // Starts the program in its folder without waiting for it; false when it could not start.
        std::function<bool(const QString& program)> startDetached;
        std::function<bool(const QString& file)> openFile;
        // Longest read of the manifest, however its bytes trickle in; unset: defaultManifestDeadline.
        std::optional<std::chrono::milliseconds> manifestDeadline;
    };

    explicit MacUpdateService(Environment environment = {});
    ~MacUpdateService() override;

    // Screens that must not be interrupted by an installation the user did not ask for ("login",
    // "onboarding", "assistant"). Main thread only.
    static QSet<QString>& installBlockers();
    // The sign-in screen and the onboarding: an installation waits for them however long they
    // stay, since a restart there would lose the user's place.
    static constexpr auto loginScreen = "login";
    static constexpr auto onboardingScreen = "onboarding";
    // What a waiting installation waits for: a reply or voice conversation, a sign-in, or the end
    // of the onboarding.
    enum class InstallWait { activity, signIn, setup };
    static InstallWait installWait();

    // The keyboard dictation's state, which lives in an area this one does not include.
    void setDictationActive(std::function<bool()> active) { m_environment.dictationActive = std::move(active); }

    // --- Published state (main thread)
    const Phase& phase() const { return m_phase; }
    void setPhase(const Phase& phase);
    bool showUpdateSheet() const { return m_showUpdateSheet; }
    void setShowUpdateSheet(bool show);
    const std::optional<MenuCheckNotice>& menuCheckNotice() const { return m_menuCheckNotice; }
    void setMenuCheckNotice(const std::optional<MenuCheckNotice>& notice);

    // --- Checking
    // The automatic check: at most once per checkInterval after a decoded manifest.
    virtual QCoro::Task<void> checkIfDue();
    virtual QCoro::Task<void> checkForUpdates(bool userInitiated);
    // The menu command: a user check whose result also comes as menuCheckNotice.
    virtual QCoro::Task<void> checkFromMenu();
    // While available: passes over a skipped release (automatic only), installs without the
    // user where allowed, else raises the sheet.
    virtual QCoro::Task<void> offerUpdate(bool userInitiated);

    // --- Download and verification
    virtual QCoro::Task<void> downloadRelease(Release release);

    // --- User actions
    // The update control: a silent download and install where allowed, else the sheet.
    virtual void install();
    void skipVersion(const Release& release);
    void cancelUpdate();
    void retryUpdate();
    // Installs the staged package by hand: the hand-off when this installation can run the
    // updater, else the staging folder in the file manager.
    void openDiskImage(const QString& file);

    // --- Settings and decisions
    bool autoInstallUpdates() const;
    void setAutoInstallUpdates(bool on);
    bool canInstallSilently(const Release& release);
    bool wasSilentlyAttempted(const Release& release) const;
    QCoro::Task<void> waitForQuietMoment(Release release);
    // Why this installation cannot install by itself, computed once per service.
    std::optional<QString> preflightReason();
    std::optional<QString> installPreflight() const;
    // Whether this copy holds the updater (its program, the signed file list and the release key),
    // looked at once per service. Without it nothing offers to install: not the sheet, not the
    // sidebar, not the settings, which say why.
    virtual bool hasUpdater();

    // --- The previous hand-off's result, read once
    std::optional<UpdateOutcome> readOutcome();

    // --- What is installed
    static QString installedShortVersion();
    static QString installedBuild();
    static QString installedVersionDisplay();
    QString programFolder() const;
    QString publicKey() const;

    // --- Files
    std::optional<QString> stagingFolder() const;  // Wyvra/Updates, created
    std::optional<QString> handOffFolder() const;  // Wyvra/Updater, not created
    void cleanStagingFolder(const QString& keep = {}) const;
    void removeLeftovers();

    static constexpr auto jobFileName = "pending-update.plist";
    static constexpr auto resultFileName = "update-result.plist";
    static constexpr auto updaterProgramName = "wyvra-updater";

Q_SIGNALS:
    void phaseChanged();
    void showUpdateSheetChanged();
    void menuCheckNoticeChanged();
    void autoInstallUpdatesChanged();

private:
    std::shared_ptr<platform::Defaults> defaults() const;
    QCoro::Task<void> sleep(std::chrono::milliseconds duration);
    void finishDownload();
    void abandonDownload(const Release& release, const QString& file);
    bool isBusy() const;

    // Hand-off and watcher
    void writeJobAndLaunch(const Release& release, const QString& file);
    std::optional<QString> stageUpdaterCopy(const QString& updater) const;
    bool updaterInFolder() const;
    void updaterLaunchRefused(const Release& release, const QString& file, const QString& job);
    void watchHandOff(const Release& release, const QString& file, const QString& job);
    QCoro::Task<void> waitForUpdater(Release release, QString file, QString job, QDateTime handedOffAt);
    void abandonSilentInstall(const Release& release, const QString& file, const QString& job, const QString& reason,
                              bool rejected);
    std::optional<QVariantMap> readResultFile() const;
    std::optional<QVariantMap> takeStoredOutcome() const;

    Environment m_environment;
    Phase m_phase;
    bool m_showUpdateSheet = false;
    std::optional<MenuCheckNotice> m_menuCheckNotice;
    bool m_inFlight = false;
    bool m_cancelRequested = false;
    std::shared_ptr<UpdateDownloader> m_activeDownloader;
    bool m_didRemoveLeftovers = false;
    bool m_preflightComputed = false;
    std::optional<bool> m_hasUpdater;
    std::optional<QString> m_preflightReason;
    // Ends the service's own coroutines' work when it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace wyvra
