/*
 * Connects speech synthesis and playback to two optional program modules, each found by a symbol
 * name and opened through a function pointer. Voice lists and synthesis go through one engine kept
 * for the life of the process, while the output factory hands its caller an output to own. Where a
 * module gives nothing, callers get an empty voice list, no speech or a silent output.
 */
#include "Wyvra/voice/SpeechSynthesis.h"

#include "platform/modules/ProgramModule.h"
#include "platform/time/MainThread.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// espeak-ng, from its module; nullptr without the module or espeak-ng's data.
SpeechEngine* engine()
{
    // A null result is kept as well: once the first lookup has failed, later calls do not try
    // again in this process.
    static SpeechEngine* const loaded = [] {
        using Open = SpeechEngine* (*)();
        const auto open = reinterpret_cast<Open>(
            platform::ProgramModule::resolve(u"wyvra-voice-synthesis"_s, "wyvra_voice_synthesis_open"));
        return open ? open() : nullptr;
    }();
    return loaded;
}

// Plays nothing: a computer without the module or a sound device.
class SilentOutput final : public SpeechOutput {
public:
    void play(std::vector<std::int16_t>, int, std::function<void()> done) override
    {
        // The number ties the posted callback to this play: stop() or a later play() raises
        // m_play, and the older `done` is dropped.
        const int play = ++m_play;
        platform::MainThread::post([this, life = std::weak_ptr<int>(m_life), play, done = std::move(done)] {
            if (life.lock() && play == m_play && done)
                done();
        });
    }
    bool canPlay() const override { return false; }
    std::int64_t playedSamples() const override { return 0; }
    void endAt(std::int64_t) override {}
    void stop() override { ++m_play; }

private:
    int m_play = 0;
    // Held weakly by posted callbacks, so one that runs after the output is destroyed leaves
    // before it touches `this`.
    std::shared_ptr<int> m_life = std::make_shared<int>();
};

} // namespace

namespace SpeechSynthesis {

QString languageTag(const QString& espeakLanguage)
{
    QStringList parts = espeakLanguage.split(u'-');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The length of a part decides its case, so "sr-latn" gives "sr-Latn". Without the stop at
        // "x", the "rp" of "en-gb-x-rp" would become "RP".
        if (i == 0)
            parts[i] = parts[i].toLower();
        else if (parts[i] == u"x"_s)
            break; // private-use parts stay as they are
        else if (parts[i].size() == 2)
            parts[i] = parts[i].toUpper();
        else if (parts[i].size() == 4)
            parts[i] = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
    }
    return parts.join(u'-');
}

const QList<SynthesisVoice>& voices()
{
    static const QList<SynthesisVoice> list = [] {
        QList<SynthesisVoice> out;
        SpeechEngine* speech = engine();
        if (!speech)
            return out;
        for (SynthesisVoice voice : speech->voices()) {
            voice.language = languageTag(voice.language);
            out.append(voice);
            if (voice.gender == SynthesisVoice::Gender::male)
                out.append(SynthesisVoice{voice.identifier + u"+f2"_s, voice.name + u" (female)"_s, voice.language,
                                          SynthesisVoice::Gender::female});
        }
        return out;
    }();
    return list;
}

// A rate of 1 gives 350; 0.1 gives 35, which is raised to 80.
int wordsPerMinute(float rate)
{
    return std::clamp(int(std::lround(175.0 * double(rate) / 0.5)), 80, 450);
}

std::optional<Speech> synthesize(const QString& text, const QString& voiceIdentifier, int wpm,
                                 const std::function<bool()>& cancelled)
{
    SpeechEngine* speech = engine();
    if (!speech)
        return std::nullopt;
    return speech->synthesize(text, voiceIdentifier, wpm, cancelled);
}

} // namespace SpeechSynthesis

SpeechOutput::Factory& SpeechOutput::factory()
{
    static Factory factory = []() -> std::unique_ptr<SpeechOutput> {
        using Open = SpeechOutput* (*)();
        const auto open = reinterpret_cast<Open>(
            platform::ProgramModule::resolve(u"wyvra-voice-playback"_s, "wyvra_voice_playback_open"));
        // A module that opens but returns null ends at the silent output too, so callers need no
        // null check.
        if (open)
            if (SpeechOutput* output = open())
                return std::unique_ptr<SpeechOutput>(output);
        return std::make_unique<SilentOutput>();
    };
    return factory;
}

} // namespace wyvra
