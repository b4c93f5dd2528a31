// Speech synthesis with espeak-ng, into memory. A module of its own, loaded with the first voice
// list or utterance: espeak-ng brings its sound libraries (PulseAudio, ALSA, sndfile and codecs)
// that the program would otherwise load at every start.
#include "Wyvra/voice/SpeechSynthesis.h"

#include <cld2/public/compact_lang_det.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <mutex>

namespace wyvra {
namespace {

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

// espeak-ng keeps one state per process: one call at a time, whichever thread asks.
class EspeakEngine final : public SpeechEngine {
public:
    explicit EspeakEngine(int rate) : m_rate(rate) {}

    QList<SynthesisVoice> voices() override
    {
        std::lock_guard guard(m_lock);
        QList<SynthesisVoice> out;
        const espeak_VOICE** listed = espeak_ListVoices(nullptr);
        for (int i = 0; listed && listed[i]; ++i) {
            const espeak_VOICE* v = listed[i];
            if (!v->languages || !v->languages[0])
                continue;
            const QString language = QString::fromUtf8(v->languages + 1);
            out.append(SynthesisVoice{language, QString::fromUtf8(v->name), language,
                                      v->gender == 2 ? SynthesisVoice::Gender::female : SynthesisVoice::Gender::male});
        }
        return out;
    }

    std::optional<SpeechSynthesis::Speech> synthesize(const QString& text, const QString& voiceIdentifier, int wpm,
                                                      const std::function<bool()>& cancelled) override
    {
        std::lock_guard guard(m_lock);
        if (espeak_SetVoiceByName(voiceIdentifier.toUtf8().constData()) != EE_OK)
            return std::nullopt;
        espeak_SetParameter(espeakRATE, wpm, 0);
        SpeechSynthesis::Speech speech;
        speech.sampleRate = m_rate;
        Collector collector{&speech, &cancelled};
        const QByteArray utf8 = text.toUtf8();
        espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                     &collector);
        if (collector.stopped)
            return std::nullopt;
        return speech;
    }

private:
    std::mutex m_lock;
    const int m_rate;
};

} // namespace
} // namespace wyvra

// The one engine of the process, started once; nullptr when espeak-ng has no data.
extern "C" __attribute__((visibility("default"))) wyvra::SpeechEngine* wyvra_voice_synthesis_open()
{
    static wyvra::SpeechEngine* engine = []() -> wyvra::SpeechEngine* {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate <= 0)
            return nullptr;
        espeak_SetSynthCallback(wyvra::collect);
        return new wyvra::EspeakEngine(rate);
    }();
    return engine;
}

// The languages of a reply, for its voice (ReplyVoicePlan): CLD2's three best guesses, with no
// code where it has none.
extern "C" __attribute__((visibility("default"))) void wyvra_voice_synthesis_identify(const QByteArray& utf8, const char* codes[3],
                                                                                   int percent[3])
{
    CLD2::Language found[3];
    int textBytes = 0;
    bool reliable = false;
    CLD2::DetectLanguageSummary(utf8.constData(), int(utf8.size()), true, found, percent, &textBytes, &reliable);
    for (int i = 0; i < 3; ++i)
        codes[i] = found[i] == CLD2::UNKNOWN_LANGUAGE ? nullptr : CLD2::LanguageCode(found[i]);
}
