/*
 * Reads utterances one after another: speak() queues an item and has it synthesized on a serial
 * queue, the result is posted back to the main thread, and startNext() plays the front item once
 * it is ready and nothing else is playing. The end of a play goes through ended(), which reports
 * it and starts the next. Posted callbacks hold m_life weakly and do nothing once the synthesizer
 * is gone.
 */
#include "Wyvra/voice/SpeechSynthesizer.h"

#include "platform/time/MainThread.h"
#include "platform/time/SerialQueue.h"

#include <QLocale>

#include <atomic>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Shared by all synthesizers in the process, so their texts wait for each other here.
platform::SerialQueue& synthesisQueue()
{
    static platform::SerialQueue queue(u"com.orvane.wyvra.voice.synthesis"_s);
    return queue;
}

} // namespace

// Shared by the queue and the callbacks that use it, so it outlives its removal from the queue.
// The synthesis task reads only `cancelled`, which is why that field alone is atomic; the others
// belong to the main thread.
struct SpeechSynthesizer::Item {
    Utterance utterance;
    std::atomic<bool> cancelled{false};
    bool ready = false; // synthesis came back (speech may still be empty)
    std::optional<SpeechSynthesis::Speech> speech;
    bool ending = false; // a word-boundary stop is waiting for the output
};

SpeechSynthesizer::SpeechSynthesizer() = default;

SpeechSynthesizer::~SpeechSynthesizer()
{
    // Callbacks still waiting on the main thread now find m_life expired, so nothing is reported
    // for the items dropped here.
    m_life.reset();
    for (const auto& item : m_queue)
        item->cancelled = true;
    if (m_output)
        m_output->stop();
}

// With the system locale de_AT a voice tagged "de-AT" wins at once; failing that, the first one
// tagged just "de" is taken, and "en" when there is neither. Female variants are skipped, since
// they share the language of their base voice.
QString SpeechSynthesizer::defaultVoiceIdentifier()
{
    const QString system = QLocale::system().name().replace(u'_', u'-').toLower();
    const QString base = system.section(u'-', 0, 0);
    QString fallback;
    for (const SynthesisVoice& voice : SpeechSynthesis::voices()) {
        const QString language = voice.language.toLower();
        if (voice.gender == SynthesisVoice::Gender::female)
            continue;
        if (language == system)
            return voice.identifier;
        if (fallback.isEmpty() && language == base)
            fallback = voice.identifier;
    }
    return fallback.isEmpty() ? u"en"_s : fallback;
}

void SpeechSynthesizer::speak(Utterance utterance)
{
    auto item = std::make_shared<Item>();
    item->utterance = std::move(utterance);
    m_queue.push_back(item);
    // Text, voice and rate are taken now, so a later change to the shared utterance does not reach
    // the synthesis.
    const QString text = item->utterance->text;
    const QString voice = item->utterance->voice ? item->utterance->voice->identifier : defaultVoiceIdentifier();
    const int wpm = SpeechSynthesis::wordsPerMinute(item->utterance->rate);
    const std::weak_ptr<int> life = m_life;
    synthesisQueue().async([this, life, item, text, voice, wpm] {
        auto speech = item->cancelled ? std::nullopt
                                      : SpeechSynthesis::synthesize(text, voice, wpm, [item] { return item->cancelled.load(); });
        platform::MainThread::post([this, life, item, speech = std::move(speech)]() mutable {
            // A cancelled item has already left the queue and been reported by stopSpeaking(), so
            // its late result is dropped.
            if (!life.lock() || item->cancelled)
                return;
            item->speech = std::move(speech);
            item->ready = true;
            startNext();
        });
    });
}

void SpeechSynthesizer::startNext()
{
    if (m_playing || m_queue.empty() || !m_queue.front()->ready)
        return;
    const std::shared_ptr<Item> item = m_queue.front();
    if (!item->speech || item->speech->samples.empty()) {
        // Nothing to hear (espeak-ng missing or the text had no sound): it is done at once.
        ended(item, true);
        return;
    }
    if (!m_output)
        m_output = SpeechOutput::factory()();
    if (!m_output->canPlay()) {
        // Played into nothing it would seem to have been read: it is cancelled and said so.
        stopSpeaking(Boundary::immediate);
        const std::weak_ptr<int> life = m_life;
        // Posted behind the didCancel calls that stopSpeaking() has just posted, which keeps the
        // promised order.
        platform::MainThread::post([this, life] {
            if (life.lock() && didFindNoOutput)
                didFindNoOutput();
        });
        return;
    }
    m_playing = true;
    if (didStartAudio)
        didStartAudio(item->utterance, *item->speech);
    const std::weak_ptr<int> life = m_life;
    m_output->play(item->speech->samples, item->speech->sampleRate, [this, life, item] {
        if (!life.lock())
            return;
        // Cleared before ended(), whose call of startNext() would otherwise return at once. A play
        // cut short at a word is reported as cancelled, although the output ran to its new end.
        m_playing = false;
        ended(item, !item->ending);
    });
}

void SpeechSynthesizer::ended(const std::shared_ptr<Item>& item, bool finished)
{
    if (!m_queue.empty() && m_queue.front() == item)
        m_queue.pop_front();
    const Utterance utterance = item->utterance;
    const std::weak_ptr<int> life = m_life;
    // Posted rather than called, so a handler that speaks or stops again cannot change the queue
    // in the middle of this step.
    platform::MainThread::post([this, life, utterance, finished] {
        if (!life.lock())
            return;
        const auto& report = finished ? didFinish : didCancel;
        if (report)
            report(utterance);
    });
    startNext();
}

void SpeechSynthesizer::stopSpeaking(Boundary boundary)
{
    if (m_queue.empty())
        return;
    std::deque<std::shared_ptr<Item>> cancelled;
    // A word-boundary stop lets the one being heard run to its next word, then reports it.
    if (boundary == Boundary::word && m_playing && m_queue.front()->speech) {
        const std::shared_ptr<Item> current = m_queue.front();
        const std::int64_t played = m_output->playedSamples();
        // With words starting at 0, 8000 and 16000 and 9000 samples played, the end is 16000;
        // within the last word it is the end of the samples.
        std::int64_t end = std::int64_t(current->speech->samples.size());
        for (const std::int64_t start : current->speech->wordStarts)
            if (start > played) {
                end = start;
                break;
            }
        // Set before endAt(), so that the `done` which follows sees it. The item stays at the
        // front, and ended() reports it.
        current->ending = true;
        m_output->endAt(end);
        cancelled.assign(m_queue.begin() + 1, m_queue.end());
        m_queue.erase(m_queue.begin() + 1, m_queue.end());
    } else {
        // stop() keeps `done` from running, so the item being heard never reaches ended() and is
        // reported below with the rest.
        if (m_playing)
            m_output->stop();
        m_playing = false;
        cancelled.swap(m_queue);
    }
    const std::weak_ptr<int> life = m_life;
    for (const auto& item : cancelled) {
        item->cancelled = true;
        platform::MainThread::post([this, life, utterance = item->utterance] {
            if (life.lock() && didCancel)
                didCancel(utterance);
        });
    }
}

} // namespace wyvra
