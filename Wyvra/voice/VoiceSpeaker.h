#pragma once

#include "Wyvra/voice/SpeechSynthesis.h"
#include "Wyvra/voice/SpeechSynthesizer.h"
#include "platform/notify/ObserverRegistry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace wyvra {

// The read-aloud voice gender, raw values "auto", "female", "male".
enum class VoiceGenderPreference { automatic, female, male };
QString rawValue(VoiceGenderPreference gender);
std::optional<VoiceGenderPreference> voiceGenderPreference(const QString& raw);
inline constexpr VoiceGenderPreference allVoiceGenders[] = {VoiceGenderPreference::automatic, VoiceGenderPreference::female,
                                                            VoiceGenderPreference::male};

// Reads text aloud: a whole text at once (speak), or a stream of sentences handed over while an
// answer is still being written (enqueueStream, then finishStream). Each owner makes its own; the
// voice follows the text's language and the user's gender and rate settings. Finish and cancel
// callbacks tell the owner how it ended. Main thread only.
class VoiceSpeaker {
public:
    using Action = std::function<void()>;

    VoiceSpeaker();
    ~VoiceSpeaker();
    VoiceSpeaker(const VoiceSpeaker&) = delete;
    VoiceSpeaker& operator=(const VoiceSpeaker&) = delete;

    void speak(const QString& text, Action onStart, Action finish, Action cancel);
    void enqueueStream(const QString& piece, Action cancel = {});
    void finishStream(Action finish);
    void stop();

    // Called with a language's name when a text is in a language no voice speaks.
    std::function<void(const QString&)> onMissingVoice;
    // Called when nothing could be heard for want of an audio output (the reading was cancelled,
    // or a stream goes on silently); noAudioOutputText says so to the user.
    std::function<void()> onNoAudioOutput;
    static QString noAudioOutputText();

    // The state the assistant's turn reads and sets when a streamed reply ends.
    bool isSpeaking = false;
    bool streamEnqueueDone = false;
    Action onFinish;
    Action onCancel;
    std::set<SpeechSynthesizer::Utterance> liveStreamUtterances;

    // --- The voice choice.
    static constexpr auto genderKey = "wyvra_voice_gender";
    static constexpr auto rateKey = "wyvra_voice_speech_rate";
    static constexpr float minimumRate = 0.3f;
    static constexpr float maximumRate = 0.65f;
    static float storedRate();
    static VoiceGenderPreference storedGender();
    static std::optional<SynthesisVoice> bestVoice(const QString& language, VoiceGenderPreference gender);

    struct VoiceChoice {
        std::optional<SynthesisVoice> voice; // none: the default voice
        std::optional<QString> missing;      // set: no voice speaks this language (its name)
    };
    static VoiceChoice voiceChoice(const QString& text);

    // The installed voices (tests put their own in place).
    static std::function<QList<SynthesisVoice>()>& installedVoices();
    // The voice the platform gives a language tag of its own: the exact one, else none.
    static std::optional<SynthesisVoice> platformVoice(const QString& language);

    // Tests: the synthesizer, to watch its utterances.
    SpeechSynthesizer& synthesizer() { return *m_synthesizer; }
    // Tests: what the synthesizer was last given.
    SpeechSynthesizer::Utterance currentUtterance() const { return m_currentUtterance; }
    bool streamMuted() const { return m_streamMuted; }

private:
    SpeechSynthesizer::Utterance makeUtterance(const QString& text, const std::optional<SynthesisVoice>& voice) const;
    // The synthesizer finished (or cancelled) an utterance.
    void utteranceEnded(const SpeechSynthesizer::Utterance& utterance, bool finished);
    // Speaking is over: the finish (or cancel) callback runs on the main thread, once.
    void endSpeaking(bool finished);
    static void setUpAudioSession();

    bool m_streamMuted = false;
    std::optional<SynthesisVoice> m_streamVoice;
    std::unique_ptr<SpeechSynthesizer> m_synthesizer;
    SpeechSynthesizer::Utterance m_currentUtterance;
    platform::ObserverToken m_interruption;
    std::shared_ptr<int> m_life = std::make_shared<int>();
};

} // namespace wyvra
