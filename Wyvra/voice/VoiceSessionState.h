#pragma once

#include <QObject>
#include <QString>

namespace wyvra {

// What the voice session shows to the voice-flow sheet: the microphone's phase, the words
// recognised so far, the text a single-utterance session delivered, and whether such a session
// runs. The voice session manager writes it; views watch changed(). Main thread only.
class VoiceSessionState final : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, listening, finalizing, ended, error };

    static VoiceSessionState& shared();

    Phase phase() const { return m_phase; }
    // The error's message while the phase is error.
    const QString& errorMessage() const { return m_errorMessage; }
    const QString& partial() const { return m_partial; }
    const QString& deliveredText() const { return m_deliveredText; }
    bool intentMode() const { return m_intentMode; }

    void setPhase(Phase phase, const QString& errorMessage = {});
    void setPartial(const QString& partial);
    void setDeliveredText(const QString& text);
    void setIntentMode(bool intentMode);
    // Back to idle with nothing recognised or delivered (tests, a new process).
    void reset();

Q_SIGNALS:
    void changed();

private:
    VoiceSessionState() = default;

    Phase m_phase = Phase::idle;
    QString m_errorMessage;
    QString m_partial;
    QString m_deliveredText;
    bool m_intentMode = false;
};

} // namespace wyvra
