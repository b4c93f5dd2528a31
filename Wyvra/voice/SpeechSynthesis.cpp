#include "Wyvra/voice/SpeechSynthesis.h"

#include "platform/modules/ProgramModule.h"
#include "platform/time/MainThread.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

std::mutex& engineLock()
{
    static std::mutex lock;
    return lock;
}

struct Collector {
    SpeechSynthesis::Speech* speech;
    const std::function<bool()>* cancelled;
    bool stopped = false;
};

int collect(short* wav, int count, espeak_EVENT* events)
{
    if (!events)
        return 0;
    auto* collector = static_cast<Collector*>(events->user_data);
    if (!collector)
        return 0;
    for (espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_WORD)
            collector->speech->wordStarts.push_back(e->sample);
    if (wav && count > 0)
        collector->speech->samples.insert(collector->speech->samples.end(), wav, wav + count);
    if (*collector->cancelled && (*collector->cancelled)()) {
        collector->stopped = true;
        return 1;
    }
    return 0;
}

// Under engineLock: espeak-ng started once, its sample rate (0: not available).
int startedEngine()
{
    static const int rate = [] {
        const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (r > 0)
            espeak_SetSynthCallback(collect);
        return std::max(r, 0);
    }();
    return rate;
}

// Plays nothing: a computer without the module or a sound device.
class SilentOutput final : public SpeechOutput {
public:
    void play(std::vector<std::int16_t>, int, std::function<void()> done) override
    {
        const int play = ++m_play;
        platform::MainThread::post([this, life = std::weak_ptr<int>(m_life), play, done = std::move(done)] {
            if (life.lock() && play == m_play && done)
                done();
        });
    }
    std::int64_t playedSamples() const override { return 0; }
    void endAt(std::int64_t) override {}
    void stop() override { ++m_play; }

private:
    int m_play = 0;
    std::shared_ptr<int> m_life = std::make_shared<int>();
};

} // namespace

namespace SpeechSynthesis {

QString languageTag(const QString& espeakLanguage)
{
    QStringList parts = espeakLanguage.split(u'-');
    for (qsizetype i = 0; i < parts.size(); ++i) {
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
        std::lock_guard guard(engineLock());
        if (!startedEngine())
            return out;
        const espeak_VOICE** listed = espeak_ListVoices(nullptr);
        for (int i = 0; listed && listed[i]; ++i) {
            const espeak_VOICE* v = listed[i];
            if (!v->languages || !v->languages[0])
                continue;
            const QString language = QString::fromUtf8(v->languages + 1);
            const QString name = QString::fromUtf8(v->name);
            SynthesisVoice voice{language, name, languageTag(language),
                                 v->gender == 2 ? SynthesisVoice::Gender::female : SynthesisVoice::Gender::male};
            out.append(voice);
            if (voice.gender == SynthesisVoice::Gender::male)
                out.append(SynthesisVoice{language + u"+f2"_s, name + u" (female)"_s, voice.language,
                                          SynthesisVoice::Gender::female});
        }
        return out;
    }();
    return list;
}

int wordsPerMinute(float rate)
{
    return std::clamp(int(std::lround(175.0 * double(rate) / 0.5)), 80, 450);
}

std::optional<Speech> synthesize(const QString& text, const QString& voiceIdentifier, int wpm,
                                 const std::function<bool()>& cancelled)
{
    std::lock_guard guard(engineLock());
    const int rate = startedEngine();
    if (!rate)
        return std::nullopt;
    if (espeak_SetVoiceByName(voiceIdentifier.toUtf8().constData()) != EE_OK)
        return std::nullopt;
    espeak_SetParameter(espeakRATE, wpm, 0);
    Speech speech;
    speech.sampleRate = rate;
    Collector collector{&speech, &cancelled};
    const QByteArray utf8 = text.toUtf8();
    espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &collector);
    if (collector.stopped)
        return std::nullopt;
    return speech;
}

} // namespace SpeechSynthesis

SpeechOutput::Factory& SpeechOutput::factory()
{
    static Factory factory = []() -> std::unique_ptr<SpeechOutput> {
        using Open = SpeechOutput* (*)();
        const auto open = reinterpret_cast<Open>(
            platform::ProgramModule::resolve(u"wyvra-voice-playback"_s, "wyvra_voice_playback_open"));
        if (open)
            if (SpeechOutput* output = open())
                return std::unique_ptr<SpeechOutput>(output);
        return std::make_unique<SilentOutput>();
    };
    return factory;
}

} // namespace wyvra
