/*
 * Keeps the voice session's display state in one process-wide object. Each setter stores its value
 * and emits changed() even when nothing differs, so a view rereads the getters after the signal.
 * An error message is kept only while the phase is error.
 */
#include "Wyvra/voice/VoiceSessionState.h"

namespace wyvra {

VoiceSessionState& VoiceSessionState::shared()
{
    static auto* instance = new VoiceSessionState; // lives until exit
    return *instance;
}

void VoiceSessionState::setPhase(Phase phase, const QString& errorMessage)
{
    m_phase = phase;
    m_errorMessage = phase == Phase::error ? errorMessage : QString();
    Q_EMIT changed();
}

void VoiceSessionState::setPartial(const QString& partial)
{
    m_partial = partial;
    Q_EMIT changed();
}

void VoiceSessionState::setDeliveredText(const QString& text)
{
    m_deliveredText = text;
    Q_EMIT changed();
}

void VoiceSessionState::setIntentMode(bool intentMode)
{
    m_intentMode = intentMode;
    Q_EMIT changed();
}

void VoiceSessionState::reset()
{
    m_phase = Phase::idle;
    m_errorMessage.clear();
    m_partial.clear();
    m_deliveredText.clear();
    m_intentMode = false;
    Q_EMIT changed();
}

} // namespace wyvra
