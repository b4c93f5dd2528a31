/*
 * Turns text into speech: picks a voice, opens the playback audio session and hands utterances to
 * a synthesizer. speak() stops what is running and tracks one utterance, while enqueueStream()
 * adds pieces to a live set that finishStream() closes. The synthesizer's end reports come back
 * through utteranceEnded(), which decides whether the whole reading is over. isSpeaking guards
 * both paths, and stored callbacks are moved out before they run, so that a callback may start a
 * new reading.
 */
#include "Wyvra/voice/VoiceSpeaker.h"

#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/voice/ReplyVoicePlan.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceAudio.h"
#include "platform/defaults/Defaults.h"
#include "platform/locale/PreferredLanguages.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/MainThread.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

QString rawValue(VoiceGenderPreference gender)
{
    switch (gender) {
    case VoiceGenderPreference::automatic: return u"auto"_s;
    case VoiceGenderPreference::female: return u"female"_s;
    case VoiceGenderPreference::male: return u"male"_s;
    }
    return u"auto"_s;
}

// Compares with the output of rawValue(), so the spellings live in one place; the match is
// case-sensitive and an unknown string gives nullopt.
std::optional<VoiceGenderPreference> voiceGenderPreference(const QString& raw)
{
    for (const VoiceGenderPreference gender : allVoiceGenders)
        if (rawValue(gender) == raw)
            return gender;
    return std::nullopt;
}

namespace {

int qualityRank(SynthesisVoice::Quality quality)
{
    return quality == SynthesisVoice::Quality::premium ? 2 : quality == SynthesisVoice::Quality::enhanced ? 1 : 0;
}

// Only female and male have a counterpart. Automatic would come out as male, so bestVoice()
// returns before it gets here.
SynthesisVoice::Gender genderOf(VoiceGenderPreference gender)
{
    return gender == VoiceGenderPreference::female ? SynthesisVoice::Gender::female : SynthesisVoice::Gender::male;
}

} // namespace

VoiceSpeaker::VoiceSpeaker()
    : m_synthesizer(std::make_unique<SpeechSynthesizer>())
{
    // The callbacks hold only a weak reference to m_life. Once the destructor has reset it, a late
    // report finds it expired and leaves the object alone.
    const std::weak_ptr<int> life = m_life;
    m_synthesizer->didFinish = [this, life](const SpeechSynthesizer::Utterance& u) {
        if (life.lock())
            utteranceEnded(u, true);
    };
    m_synthesizer->didCancel = [this, life](const SpeechSynthesizer::Utterance& u) {
        if (life.lock())
            utteranceEnded(u, false);
    };
    m_synthesizer->didFindNoOutput = [this, life] {
        if (!life.lock())
            return;
        // A stream's later pieces would only find no output again: it stays open, silent.
        if (isSpeaking && !m_currentUtterance)
            m_streamMuted = true;
        if (onNoAudioOutput)
            onNoAudioOutput();
    };
    m_interruption = platform::NotificationCenter::shared().observe(
        QString::fromLatin1(audioSessionInterruptionName), nullptr, [this, life](const platform::NotificationCenter::Notification& n) {
            if (life.lock() && n.userInfo.value(u"type"_s).toUInt() == 1)
                stop();
        });
}

VoiceSpeaker::~VoiceSpeaker()
{
    m_life.reset();
    platform::NotificationCenter::shared().stopObserving(m_interruption);
}

QString VoiceSpeaker::noAudioOutputText()
{
    return QCoreApplication::translate("VoiceSpeaker", "Couldn't read aloud: no speakers or headphones were found.");
}

std::function<QList<SynthesisVoice>()>& VoiceSpeaker::installedVoices()
{
    static std::function<QList<SynthesisVoice>()> voices = [] { return SpeechSynthesis::voices(); };
    return voices;
}

// Only a stored number counts; a missing value, a string or a bool gives the default rate. Numbers
// are held to the allowed range: 0.1 becomes 0.3 and 1.0 becomes 0.65.
float VoiceSpeaker::storedRate()
{
    const QVariant stored = platform::Defaults::standard()->object(QString::fromLatin1(rateKey));
    const int type = stored.typeId();
    const bool number = type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int
        || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
    if (!number)
        return SpeechSynthesis::defaultRate;
    const double x = stored.toDouble();
    return float(x <= double(minimumRate) ? double(minimumRate) : std::min(x, double(maximumRate)));
}

VoiceGenderPreference VoiceSpeaker::storedGender()
{
    const QVariant stored = platform::Defaults::standard()->object(QString::fromLatin1(genderKey));
    if (stored.typeId() != QMetaType::QString)
        return VoiceGenderPreference::automatic;
    return voiceGenderPreference(stored.toString()).value_or(VoiceGenderPreference::automatic);
}

// Looks for a voice of the wanted gender whose tag starts with the base language. An exact tag
// beats any quality, quality decides between equals, and the first found wins a tie. For en-GB, a
// plain en-GB voice beats a premium en-US one. Automatic, or no match, gives nullopt and leaves
// the choice to the caller's fallbacks.
std::optional<SynthesisVoice> VoiceSpeaker::bestVoice(const QString& language, VoiceGenderPreference gender)
{
    if (gender == VoiceGenderPreference::automatic)
        return std::nullopt;
    const QString lang = language.toLower();
    const QString base = ReplyVoicePlan::baseLanguage(lang);
    std::optional<SynthesisVoice> best;
    for (const SynthesisVoice& c : installedVoices()()) {
        if (c.gender != genderOf(gender) || !c.language.toLower().startsWith(base))
            continue;
        if (!best) {
            best = c;
            continue;
        }
        const bool cExact = c.language.toLower() == lang;
        const bool bExact = best->language.toLower() == lang;
        if (cExact && !bExact)
            best = c;
        else if (cExact == bExact && qualityRank(c.quality) > qualityRank(best->quality))
            best = c;
    }
    return best;
}

// Accepts en_US as well as en-US. The first pass takes an exact tag that isn't female, the second
// any exact tag, so a female voice comes out only when the tag has no other.
std::optional<SynthesisVoice> VoiceSpeaker::platformVoice(const QString& language)
{
    const QString wanted = language.toLower().replace(u'_', u'-');
    for (const SynthesisVoice& voice : installedVoices()())
        if (voice.language.toLower() == wanted && voice.gender != SynthesisVoice::Gender::female)
            return voice;
    for (const SynthesisVoice& voice : installedVoices()())
        if (voice.language.toLower() == wanted)
            return voice;
    return std::nullopt;
}

// Settles the language first, then the voice. The result is a voice, nothing at all (the default
// voice speaks), or the name of a language for which no voice is installed.
VoiceSpeaker::VoiceChoice VoiceSpeaker::voiceChoice(const QString& text)
{
    const QString identifier = SpeechService::bestLocale();
    const QStringList preferred = platform::preferredLanguages();
    QStringList candidates{identifier};
    candidates += preferred;
    candidates += WyvraDataService::enabledKeyboardLanguages();
    const VoiceGenderPreference gender = storedGender();
    const std::optional<QString> lang = ReplyVoicePlan::replyLanguage(text, identifier, candidates);
    // Tries the user's gender, then the tag's own voice, then en-US. If that is absent too,
    // missing stays unset, so the text is still read.
    const auto withFallbacks = [gender](const QString& language) -> VoiceChoice {
        if (auto voice = bestVoice(language, gender))
            return {voice, std::nullopt};
        if (auto voice = platformVoice(language))
            return {voice, std::nullopt};
        return {platformVoice(u"en-US"_s), std::nullopt};
    };
    if (!lang)
        return withFallbacks(identifier);

    QList<SynthesisVoice> matching;
    for (const SynthesisVoice& voice : installedVoices()())
        if (ReplyVoicePlan::baseLanguage(voice.language) == *lang)
            matching.append(voice);
    if (matching.isEmpty()) {
        // QLocale turns a code it doesn't know into the C locale; the bare code is then a better
        // name to show.
        const QLocale locale(*lang);
        const QString name = locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage
            ? *lang
            : QLocale::languageToString(locale.language());
        return {std::nullopt, name};
    }
    // The user's order of languages picks the region: with en-GB listed before en-US and both
    // installed, en-GB is chosen. Quality decides only when no preferred tag of this language is
    // installed.
    QString chosen;
    for (QString tag : preferred) {
        tag = tag.replace(u'_', u'-').toLower();
        if (ReplyVoicePlan::baseLanguage(tag) != *lang)
            continue;
        const auto voice = std::find_if(matching.cbegin(), matching.cend(),
                                        [&](const SynthesisVoice& v) { return v.language.toLower() == tag; });
        if (voice != matching.cend()) {
            chosen = voice->language;
            break;
        }
    }
    if (chosen.isEmpty()) {
        const SynthesisVoice* best = &matching.first();
        for (const SynthesisVoice& voice : matching)
            if (qualityRank(voice.quality) > qualityRank(best->quality))
                best = &voice;
        chosen = best->language;
    }
    // Only the tag is passed on, not the voice found, so the gender setting still applies and may
    // lead to another region's voice.
    return withFallbacks(chosen);
}

void VoiceSpeaker::setUpAudioSession()
{
    QString ignored;
    VoiceAudioSession::shared().activate(VoiceAudioSession::Category::playback, ignored);
}

// Each call makes a new object, and utterances are recognised later by pointer, so two pieces with
// the same text stay distinct. The rate is read each time, so a changed setting counts from the
// next utterance.
SpeechSynthesizer::Utterance VoiceSpeaker::makeUtterance(const QString& text, const std::optional<SynthesisVoice>& voice) const
{
    auto utterance = std::make_shared<SpeechUtterance>();
    utterance->text = text.trimmed();
    utterance->voice = voice;
    utterance->rate = storedRate();
    return utterance;
}

void VoiceSpeaker::speak(const QString& text, Action onStart, Action finish, Action cancel)
{
    const QString trimmed = text.trimmed();
    // Nothing to read counts as finished at once, and a reading already under way goes on.
    if (trimmed.isEmpty()) {
        if (finish)
            finish();
        return;
    }
    // Must come before the new callbacks are stored, because stop() clears both and runs the old
    // reading's cancel.
    stop();
    onFinish = std::move(finish);
    onCancel = std::move(cancel);
    platform::NotificationCenter::shared().post(u"WyvraForegroundAudioWillStart"_s);
    const VoiceChoice choice = voiceChoice(trimmed);
    if (choice.missing) {
        // Without a voice the owner still gets its finish, posted rather than called here. Both
        // members are cleared first, so nothing else can run it again.
        Action queued = std::move(onFinish);
        onFinish = nullptr;
        onCancel = nullptr;
        if (onMissingVoice)
            onMissingVoice(*choice.missing);
        platform::MainThread::post([queued] {
            if (queued)
                queued();
        });
        return;
    }
    setUpAudioSession();
    // Set before the synthesizer is called, so that a report arriving during that call already
    // finds its utterance.
    m_currentUtterance = makeUtterance(trimmed, choice.voice);
    isSpeaking = true;
    if (onStart)
        onStart();
    m_synthesizer->speak(m_currentUtterance);
}

// The first piece opens the stream: its language fixes the voice for the later pieces, and its
// cancel callback is the one kept.
void VoiceSpeaker::enqueueStream(const QString& piece, Action cancel)
{
    const QString trimmed = piece.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!isSpeaking) {
        onCancel = std::move(cancel);
        streamEnqueueDone = false;
        isSpeaking = true;
        const VoiceChoice choice = voiceChoice(trimmed);
        // A missing voice still opens the stream, only muted: later pieces are dropped without a
        // further notice, and finishStream() ends it as usual.
        if (choice.missing) {
            m_streamVoice.reset();
            m_streamMuted = true;
            if (onMissingVoice)
                onMissingVoice(*choice.missing);
        } else {
            m_streamVoice = choice.voice;
            m_streamMuted = false;
            setUpAudioSession();
        }
    }
    if (m_streamMuted)
        return;
    const auto utterance = makeUtterance(trimmed, m_streamVoice);
    liveStreamUtterances.insert(utterance);
    m_synthesizer->speak(utterance);
}

// Marks that no more pieces will come. While some are live, utteranceEnded() closes the stream
// after the last one. With none left, as when it was muted from the start, no report will follow,
// so it is closed here.
void VoiceSpeaker::finishStream(Action finish)
{
    if (!isSpeaking) {
        if (finish)
            finish();
        return;
    }
    streamEnqueueDone = true;
    onFinish = std::move(finish);
    if (!liveStreamUtterances.empty())
        return;
    isSpeaking = false;
    Action queued = std::move(onFinish);
    onFinish = nullptr;
    onCancel = nullptr;
    deactivateVoiceAudioSession();
    platform::MainThread::post([queued] {
        if (queued)
            queued();
    });
}

// The state is cleared before the synthesizer is told to stop, so the cancel reports that follow
// match no utterance and can't end the reading twice. The owner's cancel runs last, inside this
// call, and finish is dropped.
void VoiceSpeaker::stop()
{
    if (!isSpeaking)
        return;
    isSpeaking = false;
    m_currentUtterance.reset();
    liveStreamUtterances.clear();
    streamEnqueueDone = false;
    m_streamMuted = false;
    m_streamVoice.reset();
    Action cancel = std::move(onCancel);
    onFinish = nullptr;
    onCancel = nullptr;
    m_synthesizer->stopSpeaking(SpeechSynthesizer::Boundary::immediate);
    deactivateVoiceAudioSession();
    if (cancel)
        cancel();
}

// Posts the callback instead of calling it as stop() does, so the owner's code doesn't run inside
// the synthesizer's report.
void VoiceSpeaker::endSpeaking(bool finished)
{
    isSpeaking = false;
    deactivateVoiceAudioSession();
    Action action = std::move(finished ? onFinish : onCancel);
    onFinish = nullptr;
    onCancel = nullptr;
    platform::MainThread::post([action] {
        if (action)
            action();
    });
}

// A member of the live set belongs to a stream, a match with m_currentUtterance to speak(), and
// anything else, such as an utterance dropped by stop(), is ignored. An empty set alone doesn't
// end a stream: before finishStream() more pieces may come.
void VoiceSpeaker::utteranceEnded(const SpeechSynthesizer::Utterance& utterance, bool finished)
{
    if (liveStreamUtterances.erase(utterance)) {
        // The last piece of a closing stream ends it finished, also when the synthesizer itself
        // cancelled that piece: otherwise the stream would stay "closing" for good.
        if (streamEnqueueDone && liveStreamUtterances.empty())
            endSpeaking(true);
        return;
    }
    if (utterance && utterance == m_currentUtterance) {
        m_currentUtterance.reset();
        endSpeaking(finished);
    }
}

} // namespace wyvra
