#pragma once

#include "Wyvra/settings/SettingsList.h"

#include <QDateTime>

#include <chrono>
#include <functional>

class QLabel;

namespace wyvra {

// "Wyvra Suggests": switches Wyvra Assistant (the system-wide writing helper, a separate program)
// on and off, chooses three of its behaviours and says why it is not working yet while the desktop
// does not let it read other applications. The two programs share no memory: the section writes
// the switches into the app group and posts "com.orvane.wyvra.systemWideWriting.toggled"; the
// helper answers through its status keys and its own notification, which the shell re-posts
// in-process as WyvraSystemWideWritingStatusChanged.
class SystemWideWritingSection final : public ui::GroupedSection {
    Q_OBJECT
public:
    static constexpr double aliveHeartbeatSeconds = 10;
    static constexpr std::chrono::milliseconds refreshAfterEnabling{1500};

    struct Environment {
        // Starts and keeps the helper after the switch was turned on (it posts the toggled
        // notification itself). Unset: only the notification is posted.
        std::function<void()> enable;
        // The "Need help?" link of the Accessibility setup help; unset: no link.
        std::function<QWidget*(QWidget* parent)> helpLink;
        // Opens the desktop's accessibility settings.
        std::function<void()> openAccessibilitySettings;
    };

    explicit SystemWideWritingSection(Environment environment = {}, QWidget* parent = nullptr);

    // The state the section draws from (the stored switch itself is read on every build).
    bool systemWideDesired() const { return m_desired; }
    bool macProfileFill() const { return m_profileFill; }
    bool macImageAsk() const { return m_imageAsk; }
    bool systemWideTrusted() const { return m_trusted; }
    bool systemWideHelperAlive() const { return m_helperAlive; }
    bool systemWideHelperSawEnabled() const { return m_helperSawEnabled; }

    void setSystemWideEnabled(bool on);
    void setDirectSuggests(bool on);
    void setMacProfileFill(bool on);
    void setMacImageAsk(bool on);
    void refreshSystemWideStatus();
    void openAccessibilitySettings();

    QString systemWideFooterText() const;
    QString statusLineText() const;

    // Whether a heartbeat written at `heartbeat` means the helper is alive at `now`.
    static bool isAlive(const QDateTime& heartbeat, const QDateTime& now);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    Environment m_environment;
    bool m_desired = false;
    bool m_profileFill = true;
    bool m_imageAsk = true;
    bool m_trusted = false;
    bool m_helperAlive = false;
    bool m_helperSawEnabled = false;

    settings::SwitchRow* m_main;
    settings::SwitchRow* m_direct;
    settings::SwitchRow* m_profileFillRow;
    settings::SwitchRow* m_imageAskRow;
    QWidget* m_status;
    QWidget* m_statusIcon;
    QLabel* m_statusText;
    QWidget* m_openSettings;
    QWidget* m_help = nullptr;
    ui::Tints m_tints;
};

} // namespace wyvra
