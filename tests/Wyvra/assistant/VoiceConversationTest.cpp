/*
 * Drives whole voice conversations through the assistant tab, with a scripted recognizer, fed
 * audio input and instant speech output in place of real devices. The fixture installs these fakes
 * through the global provider and factory hooks. Its tests push recognition results into the tab
 * by hand, then check what was sent, what was read aloud and whether listening came back. Two
 * plain tests pin the text rules a conversation relies on: where a sentence ends and which phrases
 * stop it. The hooks are process-wide, so the fixture puts the earlier ones back when a test ends.
 */
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/SpeechSynthesis.h"
#include "Wyvra/voice/VoiceListener.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"
#include "tests/support/VoiceFakes.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::FedAudioInput;
using testing::Script;
using testing::ScriptedRecognizer;

TEST(VoiceTurnRulesTest, SentenceEnds)
{
    // The expected value is the offset just past the last sentence end. In "Costs 3. Then" the dot
    // is at 7, so the answer is 8; a newline counts too, which gives 17 for the third text. A dot
    // between two digits is a decimal point, but one that closes the text or has no digit before
    // it does end a sentence.
    const struct {
        QString text;
        std::optional<qsizetype> end;
    } cases[] = {
        {u"Version 1.5 is out"_s, std::nullopt},
        {u"Costs 3. Then"_s, 8},
        {u"Really? Yes! And\nmore"_s, 17},
        {u"Pi is 3.14."_s, 11},
        {QString(), std::nullopt},
        {u"1.5"_s, std::nullopt},
        {u".5"_s, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIAssistantTab::lastSentenceEnd(c.text), c.end) << c.text.toStdString();
}

TEST(VoiceTurnRulesTest, StopPhrases)
{
    for (const QString& text : {u"Thank you!"_s, u"OK, bye."_s, u"That's all"_s, u"thats all"_s, u"BAS KARO"_s, u"stop"_s})
        EXPECT_TRUE(AIAssistantTab::isVoiceStopPhrase(text)) << text.toStdString();
    // The whole utterance has to match, so a stop word inside a longer sentence must not end the
    // conversation.
    for (const QString& text : {u"stop the music"_s, u"thank"_s, u""_s, u"bye bye bye"_s})
        EXPECT_FALSE(AIAssistantTab::isVoiceStopPhrase(text)) << text.toStdString();
}

class VoiceConversationTest : public testing::AssistantTurnFixture {
protected:
    VoiceConversationTest()
    {
        // The hooks are saved before they are replaced, since the destructor has to hand them back
        // to later tests.
        m_previousProvider = SpeechRecognizer::provider();
        SpeechRecognizer::provider() = {[] { return QStringList{u"en-US"_s}; },
                                        [this](const QString&) -> std::unique_ptr<SpeechRecognizer> {
                                            return std::make_unique<ScriptedRecognizer>(script);
                                        }};
        m_previousFactory = AudioInput::factory();
        AudioInput::factory() = [this] { return std::make_unique<FedAudioInput>(audio); };
        m_previousOutput = SpeechOutput::factory();
        SpeechOutput::factory() = [this] { return std::make_unique<testing::InstantSpeechOutput>(plays); };
        SpeechService::storeConsent(true);
        // With no pause before listening resumes, the waits in the tests stay short.
        tab.voiceResumeDelay = 0ms;
        tab.voiceSpeaker->synthesizer().didStartAudio = [this](const auto& utterance, const auto&) { spoken << utterance->text; };
        QObject::connect(&tab, &AIAssistantTab::changed, &tab, [this] {
            // The tab may report several changes while the same toast is up, so a toast is noted
            // when it differs from the last one noted.
            if (tab.saveToast && (toasts.isEmpty() || toasts.last() != *tab.saveToast))
                toasts << *tab.saveToast;
        });
    }
    ~VoiceConversationTest() override
    {
        // Voice mode ends and posted results are delivered while the fakes are still installed.
        // The installed functions capture this fixture, so they must be out of the hooks before it
        // is gone.
        tab.endVoiceMode();
        testing::deliverPosted();
        SpeechRecognizer::provider() = m_previousProvider;
        AudioInput::factory() = m_previousFactory;
        SpeechOutput::factory() = m_previousOutput;
    }

    // The recognizer hears this (posted results reach the tab on the main thread).
    void hear(const QString& text, bool isFinal)
    {
        ASSERT_TRUE(script->handler);
        script->handler(RecognitionResult{text, isFinal}, std::nullopt);
        // Two rounds of posted events are run, and both must report true. A failed ASSERT leaves
        // this helper, not the calling test.
        ASSERT_TRUE(testing::deliverPosted());
        ASSERT_TRUE(testing::deliverPosted());
    }
    void hearNothing()
    {
        ASSERT_TRUE(script->handler);
        script->handler(std::nullopt, u"no speech"_s);
        ASSERT_TRUE(testing::deliverPosted());
        ASSERT_TRUE(testing::deliverPosted());
    }
    bool waitForListening()
    {
        return testing::waitUntil([this] { return tab.isListening; }, 5s);
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FedAudioInput::State> audio = std::make_shared<FedAudioInput::State>();
    std::shared_ptr<int> plays = std::make_shared<int>();
    QStringList spoken;
    QStringList toasts;

private:
    SpeechRecognizer::Provider m_previousProvider;
    AudioInput::Factory m_previousFactory;
    SpeechOutput::Factory m_previousOutput;
};

TEST_F(VoiceConversationTest, ATurnIsHeardSentAnsweredReadAloudAndListeningResumes)
{
    ASSERT_FALSE(SpeechSynthesis::voices().isEmpty()) << "espeak-ng-data is missing";
    serveSession();
    namespace proxy = testing::FakeProvider::proxy;
    // The first piece stops in the middle of the second sentence, so "Two" has to be held back
    // until the rest arrives and is then spoken with it.
    serveProxy({proxy::text(u"Sure. Two"_s), proxy::text(u" plus two is 4.5 minus 0.5, so 4."_s), proxy::finish("stop"),
                proxy::done()});
    tab.toggleVoiceMode();
    EXPECT_TRUE(tab.isVoiceMode);
    ASSERT_TRUE(waitForListening());
    EXPECT_NE(tab.speechService, nullptr);

    hear(u"what is"_s, false);
    EXPECT_EQ(tab.inputText, u"what is"_s);
    // The final text ends the listening and is sent; the fake answer and the instant speech output
    // may already have brought listening back by now, so the turn is checked by what it left.
    hear(u"what is two plus two"_s, true);
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:what is two plus two"_s, u"A:Sure. Two plus two is 4.5 minus 0.5, so 4."_s}));
    EXPECT_TRUE(proxyBody().value(u"voiceInput"_s).toBool());

    // Read aloud sentence by sentence (the decimal points are no sentence ends), then listening again.
    ASSERT_TRUE(testing::waitUntil([this] { return tab.isListening; }, 10s));
    EXPECT_EQ(spoken, (QStringList{u"Sure."_s, u"Two plus two is 4.5 minus 0.5, so 4."_s}));
    EXPECT_FALSE(tab.isSpeakingAloud);
    EXPECT_TRUE(tab.isVoiceMode);

    // A stop phrase ends the conversation and sends nothing.
    hear(u"Thank you!"_s, true);
    EXPECT_FALSE(tab.isVoiceMode);
    EXPECT_TRUE(tab.inputText.isEmpty());
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/proxy/stream").size(), 1);
    EXPECT_TRUE(toasts.contains(u"Voice chat ended"_s));
}

TEST_F(VoiceConversationTest, ThreeSilentCapturesInARowEndTheConversation)
{
    serveSession();
    serveProxy(proxyAnswer(u"Hello."_s));
    tab.enterVoiceMode();
    // Two silent, one spoken, two silent: still on.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitForListening());
        hearNothing();
    }
    ASSERT_TRUE(waitForListening());
    hear(u"hello"_s, true);
    waitForTurn();
    // The spoken turn must have reset the count. Otherwise the first of these two would be the
    // third silent capture and end the conversation.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitForListening());
        hearNothing();
    }
    EXPECT_TRUE(tab.isVoiceMode);
    ASSERT_TRUE(waitForListening());
    hearNothing();
    EXPECT_FALSE(tab.isVoiceMode);
    EXPECT_FALSE(tab.isListening);
    EXPECT_EQ(tab.voiceModeSilentRetries, 0);
    EXPECT_FALSE(toasts.isEmpty());
}

TEST_F(VoiceConversationTest, ADictationKeepsTheTypedTextInFrontAndSendsItself)
{
    serveSession();
    serveProxy(proxyAnswer(u"Done."_s));
    tab.inputText = u"  Summarise:  "_s;
    tab.voiceButtonTapped(); // the microphone
    ASSERT_TRUE(waitForListening());
    // Starting to listen trims the typed text; what is heard then follows it after one space.
    EXPECT_EQ(tab.inputText, u"Summarise:"_s);
    hear(u"my"_s, false);
    EXPECT_EQ(tab.inputText, u"Summarise: my"_s);
    // "Stop and send" asks the engine to finish; its final text is sent.
    tab.voiceButtonTapped();
    hear(u"my notes"_s, true);
    waitForTurn();
    EXPECT_EQ(contents().first(), u"U:Summarise: my notes"_s);
    EXPECT_FALSE(tab.isVoiceMode);
    // Outside the conversation nothing is read aloud and nobody listens again.
    QCoreApplication::processEvents();
    // Pending events have run by now, so a resume queued with the zero delay would already show.
    EXPECT_FALSE(tab.isListening);
    EXPECT_EQ(*plays, 0);
}

TEST_F(VoiceConversationTest, TheEngineFollowsTheSecondEngineFlagAndItsKillSwitch)
{
    WyvraDataService::setVoiceV2Enabled(true);
    tab.beginVoiceInput();
    ASSERT_TRUE(waitForListening());
    EXPECT_NE(dynamic_cast<VoiceListener*>(tab.speechService.get()), nullptr);
    // The first engine is ended before the flag changes, so that the next beginVoiceInput starts
    // afresh and picks its engine under the new value.
    tab.endVoiceMode();
    WyvraDataService::setVoiceV2Enabled(false);
    tab.beginVoiceInput();
    ASSERT_TRUE(waitForListening());
    EXPECT_NE(dynamic_cast<SpeechService*>(tab.speechService.get()), nullptr);
}

TEST_F(VoiceConversationTest, EndingWhileListeningKeepsThePartialTextAndSendsNothing)
{
    tab.enterVoiceMode();
    ASSERT_TRUE(waitForListening());
    hear(u"half a"_s, false);
    tab.toggleVoiceMode();
    EXPECT_FALSE(tab.isListening);
    EXPECT_EQ(tab.inputText, u"half a"_s);
    hear(u"half a thought"_s, true); // the cancelled engine delivers nothing more
    EXPECT_EQ(tab.inputText, u"half a"_s);
    EXPECT_TRUE(tab.messages.isEmpty());
}

} // namespace
} // namespace wyvra
