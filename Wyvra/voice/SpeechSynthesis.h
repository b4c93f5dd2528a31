#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wyvra {

// A voice the synthesizer can speak with. espeak-ng's voices come in one quality; each language's
// voice is offered as it is and with a female variant.
struct SynthesisVoice {
    enum class Gender { unspecified, male, female };
    enum class Quality { standard, enhanced, premium };

    QString identifier; // what the synthesizer is given ("en-us", "en-us+f2")
    QString name;       // for people
    QString language;   // a language tag as the platform spells it ("en-US", "hi")
    Gender gender = Gender::unspecified;
    Quality quality = Quality::standard;

    bool operator==(const SynthesisVoice& other) const { return identifier == other.identifier; }
};

// espeak-ng (in the module wyvra-voice-synthesis, loaded on first use): its voices and synthesis
// into memory. espeak-ng keeps one state per process, so one synthesis runs at a time whichever
// thread asks.
namespace SpeechSynthesis {

// The installed voices in espeak-ng's order; empty when espeak-ng has no data.
const QList<SynthesisVoice>& voices();
// espeak-ng's language name ("en-us", "en-gb-x-rp") as a tag ("en-US", "en-GB-x-rp").
QString languageTag(const QString& espeakLanguage);

// The rate of utterances (0 to 1, 0.5 normal) as words per minute: proportional, 0.5 is espeak's
// own 175, and within what espeak-ng can do.
int wordsPerMinute(float rate);
inline constexpr float defaultRate = 0.5f;

struct Speech {
    int sampleRate = 0;
    std::vector<std::int16_t> samples;
    std::vector<std::int64_t> wordStarts; // sample index where each word begins
};
// The whole text as mono 16-bit samples; `cancelled` is asked between pieces of audio (nothing
// when it says yes, or when espeak-ng is missing or refuses the voice).
std::optional<Speech> synthesize(const QString& text, const QString& voiceIdentifier, int wordsPerMinute,
                                 const std::function<bool()>& cancelled = {});

} // namespace SpeechSynthesis

// What the synthesis module gives: espeak-ng's own voices (their language as espeak-ng names it)
// and synthesis, each call locked.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    virtual QList<SynthesisVoice> voices() = 0;
    virtual std::optional<SpeechSynthesis::Speech> synthesize(const QString& text, const QString& voiceIdentifier,
                                                              int wordsPerMinute, const std::function<bool()>& cancelled) = 0;
};

// Where synthesized speech is heard: Qt Multimedia's audio sink in the module wyvra-voice-playback,
// loaded with the first utterance. Without the module or a device nothing can be heard, and
// canPlay says so before each utterance. Main thread only.
class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Whether there is a device to hear speech on now (one can come and go).
    virtual bool canPlay() const { return true; }
    // Plays mono 16-bit samples; `done` runs on the main thread once they have been played (or the
    // device gave up), never after stop().
    virtual void play(std::vector<std::int16_t> samples, int sampleRate, std::function<void()> done) = 0;
    // How many samples of the current play have been heard.
    virtual std::int64_t playedSamples() const = 0;
    // Ends the current play once `sample` is reached (at once when already past); `done` follows.
    virtual void endAt(std::int64_t sample) = 0;
    // Silences the current play at once; its `done` never runs.
    virtual void stop() = 0;

    using Factory = std::function<std::unique_ptr<SpeechOutput>()>;
    static Factory& factory();
};

} // namespace wyvra
