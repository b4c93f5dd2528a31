#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

namespace wyvra {

// The application's self-update. Until it lands, there is nothing to check or install: the phase
// stays idle, and a check the user asked for brings up the update sheet, whose stand-in
// (UpdatePrompt) says that this version cannot update itself.
class MacUpdateService : public QObject, public ServiceSeam<MacUpdateService> {
    Q_OBJECT
public:
    using ServiceSeam<MacUpdateService>::install; // beside the service's own install()

    // Where the update flow stands. Views read the case, and the message of a failure.
    struct Phase {
        enum class Kind { available, downloading, readyToInstall, waitingToInstall, installing, failed, idle, checking,
                          upToDate, verifying };
        Kind kind = Kind::idle;
        QString message; // failed: the sentence shown to the user

        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // Screens under which no update is installed while they are up ("login").
    QSet<QString> busyScreens;

    // Published on the main thread.
    const Phase& phase() const { return m_phase; }
    void setPhase(const Phase& phase)
    {
        if (phase == m_phase)
            return;
        m_phase = phase;
        Q_EMIT phaseChanged();
    }
    // True presents the update sheet at the root of the window; views only ever set it to true.
    bool showUpdateSheet() const { return m_showUpdateSheet; }
    void setShowUpdateSheet(bool show)
    {
        if (show == m_showUpdateSheet)
            return;
        m_showUpdateSheet = show;
        Q_EMIT showUpdateSheetChanged();
    }

    // The check the menu command "Check for Updates…" starts; its outcome shows through the
    // service's own state.
    virtual QCoro::Task<void> checkFromMenu();
    // Checks the update manifest (userInitiated: at once, past the once-a-day limit); the phase
    // goes to checking and then to available, upToDate, failed or idle.
    virtual QCoro::Task<void> checkForUpdates(bool userInitiated);
    // Only while available: downloads, verifies and stages the release (downloading, verifying,
    // readyToInstall or failed).
    virtual QCoro::Task<void> downloadAndVerify(bool userInitiated);
    // Starts a background download when the service may install on its own, and in every case
    // presents the update sheet.
    virtual void install() { setShowUpdateSheet(true); }

Q_SIGNALS:
    void phaseChanged();
    void showUpdateSheetChanged();

private:
    Phase m_phase;
    bool m_showUpdateSheet = false;
};

inline QCoro::Task<void> MacUpdateService::checkFromMenu()
{
    setShowUpdateSheet(true);
    co_return;
}

inline QCoro::Task<void> MacUpdateService::checkForUpdates(bool userInitiated)
{
    if (userInitiated)
        setShowUpdateSheet(true);
    co_return;
}

inline QCoro::Task<void> MacUpdateService::downloadAndVerify(bool)
{
    co_return;
}

} // namespace wyvra
