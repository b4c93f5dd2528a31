/*
 * Reads the switches and writes the status that pass through the suite, hands out the session
 * token and settles the consent for Direct suggests. The suite, the standard defaults, the prompt
 * and the token reader may each be empty: reads then count as off or absent, and writes are
 * skipped. Consent is looked up in a fixed order: the suite's switch, the stored answer, then the
 * prompt.
 */
#include "Wyvra_Assistant/HelperSharedState.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/time/Clock.h"
#include "shared/SharedKeychain.h"

namespace wyvra::assistant {

namespace {

QString suiteKey(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

HelperSharedState::HelperSharedState(std::shared_ptr<platform::Defaults> suite,
                                     std::shared_ptr<platform::Defaults> standard, ConsentPrompt prompt,
                                     TokenReader token)
    : m_suite(std::move(suite))
    , m_standard(std::move(standard))
    , m_prompt(std::move(prompt))
    , m_token(std::move(token))
{
}

bool HelperSharedState::isSystemWideWritingEnabled()
{
    if (!m_suite)
        return false;
    const bool enabled = m_suite->boolValue(suiteKey(WyvraDataService::systemWideWritingCheckKey));
    const QString sawKey = suiteKey(WyvraDataService::helperSawEnabledKey);
    const QVariant saw = m_suite->object(sawKey);
    // An invalid QVariant also converts to false, so without the type check a key never written
    // would pass for a mirrored "off".
    if (saw.userType() == QMetaType::Bool && saw.toBool() == enabled)
        return enabled;
    m_suite->setBool(sawKey, enabled);
    return enabled;
}

void HelperSharedState::publishStatus(bool trusted)
{
    if (m_suite) {
        m_suite->setBool(suiteKey(WyvraDataService::systemWideWritingAXTrustedKey), trusted);
        writeHeartbeat();
    }
    // Posted even without a suite, when there was nothing to write.
    platform::NotifyCenter::shared().post(suiteKey(WyvraDataService::systemWideWritingStatusChangedName));
}

void HelperSharedState::writeHeartbeat()
{
    if (m_suite)
        m_suite->setDate(suiteKey(WyvraDataService::systemWideWritingHeartbeatKey), platform::Clock::now());
}

void HelperSharedState::writeProcessId(qint64 pid)
{
    if (m_suite)
        m_suite->setInteger(suiteKey(WyvraDataService::systemWideWritingHelperPidKey), pid);
}

std::optional<QString> HelperSharedState::authToken() const
{
    std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token || token->isEmpty())
        return std::nullopt;
    return token;
}

bool HelperSharedState::confirmDirectSuggests()
{
    if (!m_suite || !m_suite->boolValue(suiteKey(WyvraDataService::directSuggestsKey)))
        return false;
    // Only a stored true counts. A refusal is not stored here but turns the suite's switch off, so
    // turning that on again leads to a new prompt.
    const QVariant confirmed = m_standard ? m_standard->object(suiteKey(consentKey)) : QVariant();
    if (confirmed.userType() == QMetaType::Bool && confirmed.toBool())
        return true;
    const std::optional<bool> allowed = m_prompt ? m_prompt() : std::nullopt;
    // No answer leaves both stores as they were, and the next call asks again.
    if (!allowed)
        return false;
    if (*allowed) {
        // Without standard defaults the consent holds for this call only.
        if (m_standard)
            m_standard->setBool(suiteKey(consentKey), true);
        return true;
    }
    // Refused: the application's setting goes off too, so its settings show what the helper does.
    m_suite->setBool(suiteKey(WyvraDataService::directSuggestsKey), false);
    return false;
}

std::optional<QString> HelperSharedState::readSharedToken()
{
    const SharedKeychain::Read read = SharedKeychain::read(QString::fromLatin1(SharedKeychain::tokenKey));
    if (!read.isValue())
        return std::nullopt;
    return read.text();
}

} // namespace wyvra::assistant
