/*
 * Keeps the running helper visible to the application through a shared defaults suite, which holds
 * a process id, a heartbeat date and two flags. start() writes them once and lets the timer renew
 * the date, while a toggle notification makes the helper read its switch again and report anew.
 * Values are synchronized before a status notification goes out, so a listener that re-reads on it
 * finds them in place. stop() ends the beat and clears the process id.
 */
#include "Wyvra_Assistant/HelperPresence.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "platform/defaults/Defaults.h"
#include "platform/desktop/AccessibilityBus.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>

namespace wyvra::assistant {

namespace {

QString key(const char* text)
{
    return QString::fromLatin1(text);
}

void postStatusChanged()
{
    platform::NotifyCenter::shared().post(key(WyvraDataService::systemWideWritingStatusChangedName));
}

} // namespace

HelperPresence::HelperPresence(std::shared_ptr<platform::Defaults> suite)
    : m_suite(std::move(suite))
{
    m_heartbeat.setInterval(heartbeatInterval);
    connect(&m_heartbeat, &QTimer::timeout, this, &HelperPresence::beat);
}

void HelperPresence::start()
{
    // The id is not synchronized on its own; the beat() that follows writes both through.
    recordProcessId();
    beat();
    m_heartbeat.start();
    platform::NotifyCenter::shared().observe(key(WyvraDataService::systemWideWritingToggledName), this, [this] {
        m_suite->synchronize();
        if (m_suite->boolValue(key(WyvraDataService::systemWideWritingCheckKey))) {
            recordProcessId();
            beat();
        }
        // Outside the condition, so that a switch turned off is reported too.
        reportWhatItSees();
    });
    reportWhatItSees();
    // Posted here as well, since reportWhatItSees() posts only from the bus callback.
    postStatusChanged();
}

void HelperPresence::stop()
{
    m_heartbeat.stop();
    m_suite->setInteger(key(WyvraDataService::systemWideWritingHelperPidKey), 0);
    m_suite->synchronize();
    postStatusChanged();
    platform::NotifyCenter::shared().flush();
}

void HelperPresence::reportWhatItSees()
{
    // The switch as read here tells the settings that both programs share one app group.
    m_suite->setBool(key(WyvraDataService::helperSawEnabledKey),
                     m_suite->boolValue(key(WyvraDataService::systemWideWritingCheckKey)));
    m_suite->synchronize();
    // Other applications' text can be read only while the desktop's accessibility bus is on.
    platform::AccessibilityBus::isEnabled(this, [this](std::optional<bool> enabled) {
        // No answer from the bus counts as no access.
        m_suite->setBool(key(WyvraDataService::systemWideWritingAXTrustedKey), enabled.value_or(false));
        m_suite->synchronize();
        postStatusChanged();
    });
}

void HelperPresence::recordProcessId()
{
    m_suite->setInteger(key(WyvraDataService::systemWideWritingHelperPidKey), QCoreApplication::applicationPid());
}

void HelperPresence::beat()
{
    m_suite->setDate(key(WyvraDataService::systemWideWritingHeartbeatKey), platform::Clock::now());
    m_suite->synchronize();
}

} // namespace wyvra::assistant
