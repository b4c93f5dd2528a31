/*
 * Tests spoken text and streams with real synthesis but an output held in memory, so the test
 * decides when a play ends. The base fixture swaps the process-wide output factory and recognizer
 * provider, and output and test share one record of plays. Text passes through the synthesizer and
 * arrives as a play; running its done function sends the result back, partly through posted
 * events. Tests therefore wait for a play, end it, deliver posted events and then compare the
 * recorded callbacks. A derived fixture also replaces the installed voices to check which one is
 * picked.
 */
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/SpeechSynthesis.h"
#include "Wyvra/voice/SpeechSynthesizer.h"
#include "Wyvra/voice/VoiceAudio.h"
#include "Wyvra/voice/VoiceSpeaker.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedSetting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Voice = SynthesisVoice;
using Gender = SynthesisVoice::Gender;
using Quality = SynthesisVoice::Quality;

// The speaker's output in memory: what was handed over, finished when the test says.
struct Playback {
    struct Play {
        std::vector<std::int16_t> samples;
        int rate = 0;
        // Emptied when the play is finished, so a function still set here marks a play whose end
        // has not been reported.
        std::function<void()> done;
        bool stopped = false;
        // The sample at which an early end was asked for; -1 means none was, because 0 would be a
        // real position.
        std::int64_t endAt = -1;
    };
    std::vector<Play> plays;
    // Shared by all plays and set back to 0 by each new one, so it refers to the latest play only.
    std::int64_t position = 0;
    bool noDevice = false;

    Play* current()
    {
        // Searches from the newest play back, passing over those stopped or already finished. With
        // plays 1 finished, 2 stopped and 3 running it returns 3; once 3 has ended it returns
        // null.
        for (auto it = plays.rbegin(); it != plays.rend(); ++it)
            if (!it->stopped && it->done)
                return &*it;
        return nullptr;
    }
    // The current play has been heard to its end (or to its early end).
    bool finishCurrent()
    {
        Play* play = current();
        if (!play)
            return false;
        // The function is moved out and cleared before it runs. It may start the next play, and
        // growing the vector would leave the pointer to this one dangling; clearing first also
        // keeps current() from finding this play again.
        auto done = std::move(play->done);
        play->done = nullptr;
        done();
        return true;
    }
};

class MemoryOutput final : public SpeechOutput {
public:
    // Holds a share of the record, so plays can still be read after the speaker has destroyed its
    // output.
    explicit MemoryOutput(std::shared_ptr<Playback> playback) : m_playback(std::move(playback)) {}
    void play(std::vector<std::int16_t> samples, int rate, std::function<void()> done) override
    {
        m_playback->position = 0;
        m_playback->plays.push_back({std::move(samples), rate, std::move(done)});
    }
    bool canPlay() const override { return !m_playback->noDevice; }
    std::int64_t playedSamples() const override { return m_playback->position; }
    // Only notes the request. The play stays current until the test finishes it, which stands for
    // the moment the last wanted sample was heard.
    void endAt(std::int64_t sample) override
    {
        if (auto* play = m_playback->current())
            play->endAt = sample;
    }
    // Marks the play without running its done function, so nothing reports an end for a stopped
    // play and finishCurrent() no longer finds it.
    void stop() override
    {
        if (auto* play = m_playback->current())
            play->stopped = true;
    }

private:
    std::shared_ptr<Playback> m_playback;
};

class VoiceSpeakerTest : public testing::AppGroupFixture {
protected:
    // Runs before a test creates its speaker, so the speaker gets its output from this factory.
    // The two stored settings are removed because a rate or gender left over from elsewhere would
    // change the voice and the speech.
    VoiceSpeakerTest()
    {
        m_previousFactory = SpeechOutput::factory();
        SpeechOutput::factory() = [this] { return std::make_unique<MemoryOutput>(playback); };
        m_previousProvider = SpeechRecognizer::provider();
        // The only recognition locale is en-US, which settles the voice expected for English text
        // in the tests below; no recognizer is ever created.
        SpeechRecognizer::provider() = {[] { return QStringList{u"en-US"_s}; }, [](const QString&) { return nullptr; }};
        platform::Defaults::standard()->remove(QString::fromLatin1(VoiceSpeaker::rateKey));
        platform::Defaults::standard()->remove(QString::fromLatin1(VoiceSpeaker::genderKey));
    }
    // The factory captures this fixture, so leaving it in place would let later code reach a
    // destroyed object.
    ~VoiceSpeakerTest() override
    {
        SpeechOutput::factory() = m_previousFactory;
        SpeechRecognizer::provider() = m_previousProvider;
    }

    // Until the synthesizer has handed the next utterance to the output.
    bool waitForPlays(size_t count)
    {
        // Counts all plays since the fixture began, as finished and stopped ones stay in the list.
        // A test that has already seen one play must wait for 2 to see the next.
        return testing::waitUntil([&] { return playback->plays.size() >= count; });
    }
    void finishCurrent()
    {
        // A failed ASSERT leaves only this helper, not the test that called it. Posted events are
        // delivered afterwards so that the speaker has handled the end before the caller checks
        // it.
        ASSERT_TRUE(playback->finishCurrent());
        ASSERT_TRUE(testing::deliverPosted());
    }
    static void settle() { ASSERT_TRUE(testing::deliverPosted()); }

    std::shared_ptr<Playback> playback = std::make_shared<Playback>();
    QStringList events;
    // The event text is copied into the returned action, since that action runs long after the
    // argument is gone. The order of entries in the list is what the tests compare.
    VoiceSpeaker::Action note(const QString& event)
    {
        return [this, event] { events << event; };
    }

private:
    SpeechOutput::Factory m_previousFactory;
    SpeechRecognizer::Provider m_previousProvider;
    // Pins the user's languages for the whole test; otherwise the voice chosen and the language
    // names reported could follow the machine's own locale.
    testing::ScopedSetting m_lcAll{"LC_ALL", QByteArray("en_US.UTF-8")};
    testing::ScopedSetting m_language{"LANGUAGE", QByteArray("en_US")};
};

TEST_F(VoiceSpeakerTest, AWholeTextIsSynthesisedAndSpokenToItsEnd)
{
    // Stops here when there are no voices, as the later waits could then only time out.
    ASSERT_FALSE(SpeechSynthesis::voices().isEmpty()) << "espeak-ng-data is missing";
    VoiceSpeaker speaker;
    int foreground = 0;
    QObject context;
    // The notification must go out within speak() itself: the count is compared before any event
    // is delivered.
    platform::NotificationCenter::shared().observe(u"WyvraForegroundAudioWillStart"_s, &context, [&](const auto&) { ++foreground; });
    speaker.speak(u"  Hello there, how are you today?\n"_s, note(u"start"_s), note(u"finish"_s), note(u"cancel"_s));
    EXPECT_TRUE(speaker.isSpeaking);
    EXPECT_EQ(foreground, 1);
    EXPECT_EQ(speaker.currentUtterance()->text, u"Hello there, how are you today?"_s);
    ASSERT_TRUE(waitForPlays(1));
    const auto& play = playback->plays.front();
    EXPECT_EQ(play.rate, 22050);
    EXPECT_GT(play.samples.size(), size_t(22050)); // more than a second of speech
    // The start callback has run by the time samples reach the output, while finish still waits
    // for the play to be heard.
    EXPECT_EQ(events, QStringList{u"start"_s});
    finishCurrent();
    settle();
    EXPECT_EQ(events, (QStringList{u"start"_s, u"finish"_s}));
    EXPECT_FALSE(speaker.isSpeaking);
    EXPECT_FALSE(VoiceAudioSession::shared().isActive());
}

TEST_F(VoiceSpeakerTest, WholeTextEndings)
{
    VoiceSpeaker speaker;
    // Blank: finished at once, on the caller's thread; nothing else changes.
    speaker.speak(u"First text."_s, {}, note(u"finish 1"_s), note(u"cancel 1"_s));
    // Sent while the first text is still being spoken. Only its own finish may run, and the first
    // text must go on.
    speaker.speak(u" \n "_s, {}, note(u"finish blank"_s), note(u"cancel blank"_s));
    EXPECT_EQ(events, QStringList{u"finish blank"_s});
    EXPECT_TRUE(speaker.isSpeaking);
    // A new text cancels the one being spoken first; its finish never runs.
    speaker.speak(u"Second text."_s, {}, note(u"finish 2"_s), note(u"cancel 2"_s));
    EXPECT_EQ(events, (QStringList{u"finish blank"_s, u"cancel 1"_s}));
    // Waits for a running play rather than a number of plays, because the first text may or may
    // not have reached the output before it was cancelled.
    ASSERT_TRUE(testing::waitUntil([&] { return playback->current() != nullptr; }));
    finishCurrent();
    settle();
    EXPECT_EQ(events, (QStringList{u"finish blank"_s, u"cancel 1"_s, u"finish 2"_s}));
    // Stop while idle: no callback.
    speaker.stop();
    settle();
    // Still the three entries from before: the stop added neither a cancel nor a second finish.
    EXPECT_EQ(events.size(), 3);
}

TEST_F(VoiceSpeakerTest, AStreamIsSpokenPieceByPieceAndEndsAfterTheLastOne)
{
    VoiceSpeaker speaker;
    speaker.enqueueStream(u"  "_s);
    EXPECT_FALSE(speaker.isSpeaking); // a blank piece opens no stream
    speaker.enqueueStream(u"The first sentence."_s);
    speaker.enqueueStream(u"The second one."_s);
    // Both pieces are in the set as soon as they are queued, before either has been synthesised.
    EXPECT_EQ(speaker.liveStreamUtterances.size(), 2u);
    ASSERT_TRUE(waitForPlays(1));
    finishCurrent();
    EXPECT_EQ(speaker.liveStreamUtterances.size(), 1u); // a piece done before the end only leaves the set
    EXPECT_TRUE(speaker.isSpeaking);
    // One piece is still unspoken, so this only marks the stream as complete; the callback has to
    // wait for that piece.
    speaker.finishStream(note(u"finish"_s));
    EXPECT_TRUE(speaker.streamEnqueueDone);
    ASSERT_TRUE(waitForPlays(2));
    EXPECT_TRUE(events.isEmpty());
    finishCurrent();
    settle();
    EXPECT_EQ(events, QStringList{u"finish"_s});
    EXPECT_FALSE(speaker.isSpeaking);

    // Everything spoken before finishStream: it ends at once, its callback queued.
    events.clear();
    speaker.enqueueStream(u"Only this."_s);
    // The first stream made two plays, so the piece of this new stream is the third.
    ASSERT_TRUE(waitForPlays(3));
    finishCurrent();
    speaker.finishStream(note(u"finish"_s));
    EXPECT_TRUE(events.isEmpty());
    settle();
    EXPECT_EQ(events, QStringList{u"finish"_s});
    // While idle it runs at once.
    speaker.finishStream(note(u"idle finish"_s));
    EXPECT_EQ(events, (QStringList{u"finish"_s, u"idle finish"_s}));
}

TEST_F(VoiceSpeakerTest, CancelledPiecesOfAStream)
{
    VoiceSpeaker speaker;
    // The cancel action comes with the piece that opens the stream and must not run below, since
    // the stream itself is never cancelled.
    speaker.enqueueStream(u"One."_s, note(u"cancel"_s));
    speaker.enqueueStream(u"Two."_s);
    ASSERT_TRUE(waitForPlays(1));
    // The synthesizer cancels the pieces itself: they only leave the set while the stream is open.
    speaker.synthesizer().stopSpeaking(SpeechSynthesizer::Boundary::immediate);
    settle();
    EXPECT_TRUE(speaker.liveStreamUtterances.empty());
    EXPECT_TRUE(speaker.isSpeaking);
    EXPECT_TRUE(events.isEmpty());

    // The last piece cancelled after finishStream ends the stream instead of leaving it closing.
    speaker.enqueueStream(u"Three."_s);
    ASSERT_TRUE(waitForPlays(2));
    speaker.finishStream(note(u"finish"_s));
    speaker.synthesizer().stopSpeaking(SpeechSynthesizer::Boundary::immediate);
    // Two rounds leave room for the cancellation to reach the speaker and then for a finish
    // callback queued while it is handled.
    settle();
    settle();
    EXPECT_FALSE(speaker.isSpeaking);
    EXPECT_EQ(events, QStringList{u"finish"_s});
}

TEST_F(VoiceSpeakerTest, WithNowhereToHearItNothingSeemsReadAndTheOwnerIsTold)
{
    // Set before the speaker exists, so its output reports from the outset that it cannot play.
    playback->noDevice = true;
    VoiceSpeaker speaker;
    int told = 0;
    speaker.onNoAudioOutput = [&told] { ++told; };
    speaker.speak(u"Hello there."_s, note(u"start"_s), note(u"finish"_s), note(u"cancel"_s));
    ASSERT_TRUE(testing::waitUntil([&told] { return told == 1; }));
    settle();
    // Start still runs, but the text ends with cancel and not finish, so the caller doesn't take
    // it as read.
    EXPECT_EQ(events, (QStringList{u"start"_s, u"cancel"_s}));
    EXPECT_FALSE(speaker.isSpeaking);

    // A stream is told once and goes on silently until it is finished.
    events.clear();
    speaker.enqueueStream(u"One."_s, note(u"cancel"_s));
    speaker.enqueueStream(u"Two."_s);
    // The count goes on from the text above: 1 for that text and 1 for this stream.
    ASSERT_TRUE(testing::waitUntil([&told] { return told == 2; }));
    settle();
    // A piece added to a muted stream is accepted without a new report, which is why the count is
    // still 2 at the end.
    speaker.enqueueStream(u"Three."_s);
    EXPECT_TRUE(speaker.streamMuted());
    speaker.finishStream(note(u"finish"_s));
    settle();
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(speaker.isSpeaking);
    // Unlike a single text, the muted stream ends with finish, and the cancel given with its first
    // piece never runs.
    EXPECT_EQ(events, QStringList{u"finish"_s});
    EXPECT_TRUE(playback->plays.empty());

    // A device that comes back is heard.
    playback->noDevice = false;
    speaker.speak(u"Hello again."_s, {}, note(u"finish"_s), {});
    ASSERT_TRUE(waitForPlays(1));
}

TEST_F(VoiceSpeakerTest, AnInterruptionStopsTheStreamOnce)
{
    VoiceSpeaker speaker;
    speaker.enqueueStream(u"One."_s, note(u"cancel"_s));
    speaker.enqueueStream(u"Two."_s);
    ASSERT_TRUE(waitForPlays(1));
    platform::NotificationCenter::shared().post(QString::fromLatin1(audioSessionInterruptionName), {{u"type"_s, 0u}});
    EXPECT_TRUE(speaker.isSpeaking); // an ending interruption changes nothing
    // Type 1 is the start of an interruption. The cancel must run inside post(), as it is checked
    // before any event is delivered.
    platform::NotificationCenter::shared().post(QString::fromLatin1(audioSessionInterruptionName), {{u"type"_s, 1u}});
    EXPECT_EQ(events, QStringList{u"cancel"_s});
    EXPECT_FALSE(speaker.isSpeaking);
    EXPECT_TRUE(playback->plays.front().stopped);
    settle();
    // Called on the record directly because the fixture's helper requires a running play, and this
    // one was stopped. Neither this nor the events delivered around it may add a second callback.
    playback->finishCurrent();
    settle();
    EXPECT_EQ(events, QStringList{u"cancel"_s});
}

TEST_F(VoiceSpeakerTest, AStopAtAWordBoundaryLetsTheWordEnd)
{
    SpeechSynthesizer synthesizer;
    QStringList reports;
    synthesizer.didFinish = [&](const auto& u) { reports << u"finished "_s + u->text; };
    synthesizer.didCancel = [&](const auto& u) { reports << u"cancelled "_s + u->text; };
    // The word events of the synthesis being heard: espeak-ng places a word a little apart from one
    // synthesis to the next, so another synthesis of the same text would not do.
    std::vector<std::int64_t> wordStarts;
    // Set before speak() so that the first synthesis isn't missed. Only the first list is kept;
    // the word positions of a second utterance would belong to other samples.
    synthesizer.didStartAudio = [&](const auto&, const SpeechSynthesis::Speech& speech) {
        if (wordStarts.empty())
            wordStarts = speech.wordStarts;
    };
    auto first = std::make_shared<SpeechUtterance>(SpeechUtterance{u"one two three four five"_s});
    auto second = std::make_shared<SpeechUtterance>(SpeechUtterance{u"six"_s});
    synthesizer.speak(first);
    synthesizer.speak(second);
    ASSERT_TRUE(waitForPlays(1));
    ASSERT_GE(wordStarts.size(), 5u);
    // Ensures that there is a sample strictly between the two word starts. With starts at 10000
    // and 18000 the position below becomes 14000, and the cut is expected at 18000, where the
    // third word begins.
    ASSERT_LT(wordStarts[1] + 1, wordStarts[2]);
    playback->position = (wordStarts[1] + wordStarts[2]) / 2; // in the middle of the second word
    synthesizer.stopSpeaking(SpeechSynthesizer::Boundary::word);
    EXPECT_EQ(playback->plays.front().endAt, wordStarts[2]);
    settle();
    // The queued utterance is given up at once, while the one being heard is not reported until
    // its word has ended.
    EXPECT_EQ(reports, QStringList{u"cancelled six"_s});
    finishCurrent();
    settle();
    // Reported as cancelled even though the output ran its done function, because the text was cut
    // short. A word stop has to be remembered until then.
    EXPECT_EQ(reports, (QStringList{u"cancelled six"_s, u"cancelled one two three four five"_s}));
    EXPECT_EQ(playback->plays.size(), 1u);
}

TEST_F(VoiceSpeakerTest, StoredRateAndGender)
{
    const auto defaults = platform::Defaults::standard();
    // Stored numbers are held within 0.3 to 0.65: 1.0 comes back as 0.65 and 0.1 as 0.3. Text that
    // isn't a number and a missing value both give 0.5, not the lower limit.
    const struct {
        QVariant stored;
        float rate;
    } rates[] = {{1.0, 0.65f}, {0.1, 0.3f}, {0.5, 0.5f}, {0.3, 0.3f}, {u"fast"_s, 0.5f}, {QVariant(), 0.5f}};
    for (const auto& c : rates) {
        defaults->set(QString::fromLatin1(VoiceSpeaker::rateKey), c.stored);
        EXPECT_FLOAT_EQ(VoiceSpeaker::storedRate(), c.rate) << c.stored.toString().toStdString();
    }
    // An unknown word is treated like a missing value, so a bad setting never forces a gender.
    const struct {
        QVariant stored;
        VoiceGenderPreference gender;
    } genders[] = {{u"female"_s, VoiceGenderPreference::female},
                   {u"male"_s, VoiceGenderPreference::male},
                   {u"robot"_s, VoiceGenderPreference::automatic},
                   {QVariant(), VoiceGenderPreference::automatic}};
    for (const auto& c : genders) {
        defaults->set(QString::fromLatin1(VoiceSpeaker::genderKey), c.stored);
        EXPECT_EQ(VoiceSpeaker::storedGender(), c.gender) << c.stored.toString().toStdString();
    }
    // The rate range as words per minute: proportional around espeak-ng's own 175.
    EXPECT_EQ(SpeechSynthesis::wordsPerMinute(0.5f), 175);
    // The results follow 350 times the rate: 0.3 gives 105, and 0.65 gives 227.5, expected here as
    // 227.
    EXPECT_EQ(SpeechSynthesis::wordsPerMinute(0.3f), 105);
    EXPECT_EQ(SpeechSynthesis::wordsPerMinute(0.65f), 227);
}

// Puts a made-up voice list in place of the installed one. The list is read at each call, so a
// test can change it between two checks.
class VoiceChoiceTest : public VoiceSpeakerTest {
protected:
    VoiceChoiceTest()
    {
        m_previousVoices = VoiceSpeaker::installedVoices();
        VoiceSpeaker::installedVoices() = [this] { return voices; };
    }
    // Runs before the voice list and the base fixture are destroyed, so the function that captures
    // them is gone first.
    ~VoiceChoiceTest() override { VoiceSpeaker::installedVoices() = m_previousVoices; }
    QList<Voice> voices;

private:
    std::function<QList<Voice>()> m_previousVoices;
};

TEST_F(VoiceChoiceTest, TheBestVoiceOfAGender)
{
    voices = {{u"a"_s, u"A"_s, u"en-US"_s, Gender::female, Quality::standard},
              {u"b"_s, u"B"_s, u"en-GB"_s, Gender::female, Quality::enhanced},
              {u"c"_s, u"C"_s, u"en-US"_s, Gender::male, Quality::premium}};
    // An exact region beats quality: a is only standard but speaks en-US, while the enhanced b
    // speaks en-GB.
    EXPECT_EQ(VoiceSpeaker::bestVoice(u"en-US"_s, VoiceGenderPreference::female)->identifier, u"a"_s);
    // No voice has the region en-IN, so any English voice of that gender qualifies and the better
    // quality decides.
    EXPECT_EQ(VoiceSpeaker::bestVoice(u"en-IN"_s, VoiceGenderPreference::female)->identifier, u"b"_s);
    EXPECT_EQ(VoiceSpeaker::bestVoice(u"en-IN"_s, VoiceGenderPreference::male)->identifier, u"c"_s);
    // Without a gender preference there is no answer here even though voices match; nor is there
    // one when the language is absent, as with French below.
    EXPECT_FALSE(VoiceSpeaker::bestVoice(u"en-US"_s, VoiceGenderPreference::automatic));
    EXPECT_FALSE(VoiceSpeaker::bestVoice(u"fr-FR"_s, VoiceGenderPreference::female));
}

TEST_F(VoiceChoiceTest, TheVoiceFollowsTheLanguageOfTheText)
{
    voices = {{u"en-us"_s, u"English"_s, u"en-US"_s, Gender::male},
              {u"en-in"_s, u"English India"_s, u"en-IN"_s, Gender::male},
              {u"hi-in"_s, u"Hindi India"_s, u"hi-IN"_s, Gender::male, Quality::standard},
              {u"hi-fj"_s, u"Hindi Fiji"_s, u"hi-FJ"_s, Gender::male, Quality::enhanced}};
    const QString hindi = u"नमस्ते दोस्त"_s;
    // An English reply: the recognition locale's voice.
    EXPECT_EQ(VoiceSpeaker::voiceChoice(u"Hello there"_s).voice->identifier, u"en-us"_s);
    // A Thai reply: no voice speaks it.
    const auto thai = VoiceSpeaker::voiceChoice(u"สวัสดีครับ"_s);
    EXPECT_FALSE(thai.voice);
    // The missing language is given by its display name, ready to be shown to the user.
    EXPECT_EQ(thai.missing, u"Thai"_s);
    // Hindi: the user's regional preference when a voice has it...
    {
        // Hindi is only second in the list, yet its region counts because the text is Hindi. It
        // outweighs the enhanced quality of hi-fj.
        testing::ScopedSetting language{"LANGUAGE", QByteArray("en_IN:hi_IN")};
        EXPECT_EQ(VoiceSpeaker::voiceChoice(hindi).voice->identifier, u"hi-in"_s);
    }
    // ...else the best-quality voice, the earliest among equals.
    {
        testing::ScopedSetting language{"LANGUAGE", QByteArray("en_IN:hi")};
        EXPECT_EQ(VoiceSpeaker::voiceChoice(hindi).voice->identifier, u"hi-fj"_s);
        // Both Hindi voices are now standard, so list order decides and hi-in, which comes first,
        // wins.
        voices[3].quality = Quality::standard;
        EXPECT_EQ(VoiceSpeaker::voiceChoice(hindi).voice->identifier, u"hi-in"_s);
    }
    // The gender setting picks among the chosen language's voices.
    voices.append({u"hi-in+f2"_s, u"Hindi India (female)"_s, u"hi-IN"_s, Gender::female});
    platform::Defaults::standard()->setString(QString::fromLatin1(VoiceSpeaker::genderKey), u"female"_s);
    EXPECT_EQ(VoiceSpeaker::voiceChoice(hindi).voice->identifier, u"hi-in+f2"_s);
}

TEST_F(VoiceChoiceTest, AMissingVoiceIsReportedAndNothingIsSpoken)
{
    voices = {{u"en-us"_s, u"English"_s, u"en-US"_s, Gender::male}};
    VoiceSpeaker speaker;
    QStringList missing;
    speaker.onMissingVoice = [&](const QString& name) { missing << name; };
    speaker.speak(u"สวัสดีครับ"_s, {}, note(u"finish"_s), note(u"cancel"_s));
    // The missing voice is reported inside speak(), but finish is queued, unlike for blank text,
    // where it runs at once.
    EXPECT_FALSE(speaker.isSpeaking);
    EXPECT_EQ(missing, QStringList{u"Thai"_s});
    EXPECT_TRUE(events.isEmpty());
    settle();
    EXPECT_EQ(events, QStringList{u"finish"_s});

    events.clear();
    speaker.enqueueStream(u"สวัสดีครับ"_s);
    // An English voice exists, yet this piece stays silent too: the first one muted the whole
    // stream, so a reply isn't read with a gap in it.
    speaker.enqueueStream(u"Hello."_s);
    EXPECT_TRUE(speaker.isSpeaking);
    EXPECT_TRUE(speaker.streamMuted());
    EXPECT_TRUE(speaker.liveStreamUtterances.empty());
    // One entry from the single text and one from the stream; the muted second piece adds none.
    EXPECT_EQ(missing, (QStringList{u"Thai"_s, u"Thai"_s}));
    speaker.finishStream(note(u"finish"_s));
    // The stream has no live pieces and ends at once, but its callback still waits for the event
    // loop.
    EXPECT_TRUE(events.isEmpty());
    settle();
    EXPECT_EQ(events, QStringList{u"finish"_s});
    EXPECT_TRUE(playback->plays.empty());
}

} // namespace
} // namespace wyvra
