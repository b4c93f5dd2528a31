#pragma once

#include "Wyvra/voice/SpeechSynthesis.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

// One text to be read, with its voice (none: the default voice) and rate.
struct SpeechUtterance {
    QString text;
    std::optional<SynthesisVoice> voice;
    float rate = SpeechSynthesis::defaultRate;
};

// Our utterance queue over espeak-ng and the speech output: utterances are spoken one after the
// other in the order given, each synthesised ahead on a queue of its own as soon as it arrives,
// so the next one is ready when the one before ends. Every utterance ends with exactly one of
// didFinish and didCancel, posted to the main thread. Main thread only.
class SpeechSynthesizer {
public:
    using Utterance = std::shared_ptr<SpeechUtterance>;
    enum class Boundary { immediate, word };

    SpeechSynthesizer();
    ~SpeechSynthesizer();

    std::function<void(const Utterance&)> didFinish;
    std::function<void(const Utterance&)> didCancel;
    // Nothing can be heard (no output device): everything queued was cancelled, then this runs.
    std::function<void()> didFindNoOutput;
    // Tests and the benchmark: the moment an utterance's samples go to the output, with the
    // synthesis being heard (its samples and espeak-ng's word events).
    std::function<void(const Utterance&, const SpeechSynthesis::Speech&)> didStartAudio;

    void speak(Utterance utterance);
    // Cancels everything queued; the one being heard stops at once, or at its next word's start.
    void stopSpeaking(Boundary boundary);
    bool isSpeaking() const { return !m_queue.empty(); }

    // The default voice: the system language's, else English.
    static QString defaultVoiceIdentifier();

private:
    struct Item;
    void startNext();
    void ended(const std::shared_ptr<Item>& item, bool finished);

    std::deque<std::shared_ptr<Item>> m_queue; // the first is the one being heard, or about to be
    std::unique_ptr<SpeechOutput> m_output;
    bool m_playing = false;
    std::shared_ptr<int> m_life = std::make_shared<int>();
};

} // namespace wyvra
