/*
 * Drives the voice settings page and the voice section through their widgets and checks what a
 * click leaves on screen and in the stored settings. State is followed both ways: a click has to
 * reach platform::Defaults, the data service or SpeechService, and a value stored from outside has
 * to show once the section is refreshed or built again. Speech goes to test outputs, swapped in
 * through the function that SpeechOutput::factory() hands out by reference. Such replaced
 * functions outlive a single test, so whoever replaces one has to put the old one back. The sync
 * test answers requests from the fixture's backend and checks their order.
 */
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/settings/AssistantVoiceSettingsPage.h"
#include "Wyvra/settings/VoiceSection.h"
#include "Wyvra/voice/SpeechService.h"
#include "platform/defaults/Defaults.h"
#include "Wyvra/voice/VoiceHistoryStore.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/VoiceFakes.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;

// Starts a test with no stored rate, gender or consent, so a new page or section shows its
// defaults whatever ran before. Because the destructor restores the saved factory, a test body may
// set yet another one without cleaning up.
class VoiceSettingsTest : public testing::BackendTestFixture {
protected:
    VoiceSettingsTest()
    {
        // Saved before the next line overwrites it; the other way round, the destructor would
        // restore the test output.
        m_previousOutput = SpeechOutput::factory();
        SpeechOutput::factory() = [] { return std::make_unique<testing::InstantSpeechOutput>(); };
        platform::Defaults::standard()->remove(QString::fromLatin1(VoiceSpeaker::rateKey));
        platform::Defaults::standard()->remove(QString::fromLatin1(VoiceSpeaker::genderKey));
        SpeechService::storeConsent(std::nullopt);
    }
    ~VoiceSettingsTest() override { SpeechOutput::factory() = m_previousOutput; }

    // T defaults to QAbstractButton, the common base of the buttons and switches, so only sliders,
    // labels and combo boxes need naming. A name that isn't found is recorded as a failure and
    // null is returned; ASSERT_TRUE cannot stand here, as it needs a function returning void.
    template<class T = QAbstractButton>
    static T* child(QWidget* parent, const QString& name)
    {
        T* found = parent->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }

private:
    SpeechOutput::Factory m_previousOutput;
};

TEST_F(VoiceSettingsTest, RateLabels)
{
    // Both ends of the normal band belong to it: 0.45 and 0.55 give Normal, while 0.449 is Slow
    // and 0.551 is Fast.
    const struct {
        double rate;
        const char* label;
    } cases[] = {{0.3, "Slow"}, {0.449, "Slow"}, {0.45, "Normal"}, {0.5, "Normal"}, {0.55, "Normal"}, {0.551, "Fast"}, {0.65, "Fast"}};
    for (const auto& c : cases)
        EXPECT_EQ(AssistantVoiceSettingsPage::rateLabel(c.rate), QString::fromLatin1(c.label)) << c.rate;
}

TEST_F(VoiceSettingsTest, AFreshPageShowsAutoAtNormalSpeed)
{
    AssistantVoiceSettingsPage page;
    page.show();
    EXPECT_TRUE(child(&page, u"gender_auto"_s)->isChecked());
    // The slider counts in thousandths of the rate: 500 stands for 0.5, and the 600 set further
    // down is stored as 0.6.
    EXPECT_EQ(child<QSlider>(&page, u"speedSlider"_s)->value(), 500);
    EXPECT_EQ(child<QLabel>(&page, u"rateLabel"_s)->text(), u"Normal"_s);
    EXPECT_FALSE(child(&page, u"resetSpeedButton"_s)->isVisible());
    EXPECT_EQ(child(&page, u"previewButton"_s)->text(), u"Play a sample"_s);

    // A speed within 0.005 of normal keeps the reset hidden; one step further shows it.
    page.setRate(0.504);
    EXPECT_FALSE(child(&page, u"resetSpeedButton"_s)->isVisible());
    child<QSlider>(&page, u"speedSlider"_s)->setValue(600);
    EXPECT_DOUBLE_EQ(platform::Defaults::standard()->doubleValue(QString::fromLatin1(VoiceSpeaker::rateKey)), 0.6);
    EXPECT_EQ(child<QLabel>(&page, u"rateLabel"_s)->text(), u"Fast"_s);
    ASSERT_TRUE(child(&page, u"resetSpeedButton"_s)->isVisible());
    // The reset has to move everything together: the stored rate to 0.5, the slider to 500, and
    // the button itself out of sight.
    child(&page, u"resetSpeedButton"_s)->click();
    EXPECT_DOUBLE_EQ(platform::Defaults::standard()->doubleValue(QString::fromLatin1(VoiceSpeaker::rateKey)), 0.5);
    EXPECT_FALSE(child(&page, u"resetSpeedButton"_s)->isVisible());
    EXPECT_EQ(child<QSlider>(&page, u"speedSlider"_s)->value(), 500);
}

TEST_F(VoiceSettingsTest, TheGenderIsStoredAndItsFooterSaysWhetherAVoiceHasIt)
{
    // No ASSERT_ may come between this and the last line, which puts the function back: a fatal
    // failure returns at once and would leave the stub to the tests that follow.
    const auto previous = VoiceSpeaker::installedVoices();
    VoiceSpeaker::installedVoices() = [] {
        return QList<SynthesisVoice>{{u"en-us"_s, u"English"_s, u"en-US"_s, SynthesisVoice::Gender::male}};
    };
    AssistantVoiceSettingsPage page;
    page.show();
    child(&page, u"gender_male"_s)->click();
    EXPECT_EQ(platform::Defaults::standard()->string(QString::fromLatin1(VoiceSpeaker::genderKey)), u"male"_s);
    EXPECT_EQ(VoiceSpeaker::storedGender(), VoiceGenderPreference::male);
    // With only a male voice installed, the male footer is the plain one and the female footer
    // reports the missing voice. A text that is neither gets the footer about Auto.
    EXPECT_EQ(AssistantVoiceSettingsPage::voiceFooterText(u"male"_s),
              u"Applies to Voice Mode and the speaker button on replies."_s);
    EXPECT_TRUE(AssistantVoiceSettingsPage::voiceFooterText(u"female"_s).startsWith(u"No female voice is installed"_s));
    EXPECT_TRUE(AssistantVoiceSettingsPage::voiceFooterText(u"robot"_s).startsWith(u"Auto uses the system voice"_s));
    // An unknown stored text selects no option.
    page.setGender(u"robot"_s);
    for (const QString& name : {u"gender_auto"_s, u"gender_female"_s, u"gender_male"_s})
        EXPECT_FALSE(child(&page, name)->isChecked()) << name.toStdString();
    VoiceSpeaker::installedVoices() = previous;
}

TEST_F(VoiceSettingsTest, ASampleWithNowhereToHearItSaysSoUnderTheButton)
{
    // Without voice data the sample could fail for a reason other than the missing output, so the
    // test ends here.
    ASSERT_FALSE(SpeechSynthesis::voices().isEmpty()) << "espeak-ng-data is missing";
    // Set before the page is built and the sample started, in place of the fixture's own output.
    SpeechOutput::factory() = [] { return std::make_unique<testing::NoSpeechOutput>(); };
    AssistantVoiceSettingsPage page;
    page.show();
    // Compares the text of all labels, so it needs no object name. isVisibleTo() leaves out a
    // label that already holds the text but is hidden.
    const auto says = [&page](const QString& text) {
        for (QLabel* label : page.findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(&page))
                return true;
        return false;
    };
    EXPECT_FALSE(says(VoiceSpeaker::noAudioOutputText()));
    auto* preview = child(&page, u"previewButton"_s);
    preview->click();
    // The message may come only after click() has returned, so the event loop runs until it shows.
    // Events still queued are then delivered before the button is checked.
    ASSERT_TRUE(testing::waitUntil([&] { return says(VoiceSpeaker::noAudioOutputText()); }));
    testing::deliverPosted();
    EXPECT_FALSE(page.previewing());
    EXPECT_EQ(preview->text(), u"Play a sample"_s);
}

TEST_F(VoiceSettingsTest, TheSamplePlaysStopsAndRestartsWithANewVoice)
{
    ASSERT_FALSE(SpeechSynthesis::voices().isEmpty()) << "espeak-ng-data is missing";
    AssistantVoiceSettingsPage page;
    page.show();
    // One button both starts and stops the sample, and its text has to follow previewing() each
    // time.
    auto* preview = child(&page, u"previewButton"_s);
    preview->click();
    EXPECT_TRUE(page.previewing());
    EXPECT_EQ(preview->text(), u"Stop preview"_s);
    EXPECT_EQ(page.speaker().currentUtterance()->text, AssistantVoiceSettingsPage::sampleText());
    // A gender change while it plays starts it again with the other voice.
    child(&page, u"gender_female"_s)->click();
    EXPECT_TRUE(page.previewing());
    // The voice is optional and is read on the next line, so an empty one has to end the test.
    ASSERT_TRUE(page.speaker().currentUtterance()->voice);
    EXPECT_EQ(page.speaker().currentUtterance()->voice->gender, SynthesisVoice::Gender::female);
    // Pressed again: stopped.
    preview->click();
    EXPECT_FALSE(page.previewing());
    EXPECT_EQ(preview->text(), u"Play a sample"_s);
    EXPECT_FALSE(page.speaker().isSpeaking);
    // Played to its end: the button comes back by itself.
    preview->click();
    // Nothing is clicked here: the end of playback alone has to reset the page.
    ASSERT_TRUE(testing::waitUntil([&] { return !page.previewing(); }));
    EXPECT_EQ(preview->text(), u"Play a sample"_s);
    // Leaving the page silences it.
    preview->click();
    page.hide();
    EXPECT_FALSE(page.previewing());
    EXPECT_FALSE(page.speaker().isSpeaking);
}

TEST_F(VoiceSettingsTest, AFreshSectionAndItsConsentRow)
{
    VoiceSection section;
    section.show();
    EXPECT_FALSE(child(&section, u"voiceAssistantSwitch"_s)->isChecked());
    // Looked up with findChild(), because child() would count a missing widget as a failure and
    // these two rows must be absent.
    EXPECT_FALSE(section.findChild<QComboBox*>(u"dictationLanguagePicker"_s));
    EXPECT_FALSE(section.findChild<QAbstractButton*>(u"voiceCloudFallbackSwitch"_s));
    EXPECT_TRUE(child(&section, u"enableMicrophoneButton"_s)->isVisible());
    EXPECT_FALSE(child<QLabel>(&section, u"microphoneEnabledLabel"_s)->isVisible());

    child(&section, u"voiceAssistantSwitch"_s)->click();
    EXPECT_TRUE(data::isFeatureEnabled(data::FeatureFlag::voiceAssistant));
    // Stored elsewhere while the program was in the background: read again when it comes back.
    data::setFeatureEnabled(data::FeatureFlag::voiceAssistant, false);
    SpeechService::storeConsent(true);
    section.refreshState();
    EXPECT_FALSE(child(&section, u"voiceAssistantSwitch"_s)->isChecked());
    EXPECT_TRUE(child<QLabel>(&section, u"microphoneEnabledLabel"_s)->isVisible());
    EXPECT_FALSE(child(&section, u"enableMicrophoneButton"_s)->isVisible());
    // Consent has three states, each with its own widget: no answer yet shows the enable button,
    // granted the label, refused the allow button.
    SpeechService::storeConsent(false);
    section.refreshState();
    EXPECT_TRUE(child(&section, u"allowMicrophoneButton"_s)->isVisible());
}

TEST_F(VoiceSettingsTest, TheSecondEngineRowsShowWithItsFlag)
{
    data::setVoiceV2Enabled(true);
    // "xx" gets no row, so the picker holds its two fixed choices followed by "en" and "hi", which
    // puts "hi" at index 3.
    data::setKeyboardLanguages({u"en"_s, u"hi"_s, u"xx"_s});
    {
        VoiceSection section;
        auto* picker = child<QComboBox>(&section, u"dictationLanguagePicker"_s);
        ASSERT_TRUE(picker);
        QStringList values;
        for (int i = 0; i < picker->count(); ++i)
            values << picker->itemData(i).toString();
        EXPECT_EQ(values, (QStringList{u"follow"_s, u"all"_s, u"en"_s, u"hi"_s}));
        EXPECT_EQ(picker->currentIndex(), 0);
        picker->setCurrentIndex(3);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user, so the test emits it to have the mode stored.
        Q_EMIT picker->activated(3);
        EXPECT_EQ(data::dictationMode(), u"hi"_s);
        child(&section, u"voiceCloudFallbackSwitch"_s)->click();
        EXPECT_TRUE(data::voiceCloudFallback());
    }
    // A stored mode that matches no option selects none.
    data::setDictationMode(u"zz"_s);
    {
        VoiceSection section;
        EXPECT_EQ(child<QComboBox>(&section, u"dictationLanguagePicker"_s)->currentIndex(), -1);
    }
}

TEST_F(VoiceSettingsTest, TheVoiceHistoryRows)
{
    data::setCurrentUserId(u"42"_s);
    VoiceSection section;
    EXPECT_TRUE(child(&section, u"saveVoiceHistorySwitch"_s)->isChecked());
    EXPECT_FALSE(child(&section, u"syncVoiceHistorySwitch"_s)->isChecked());
    EXPECT_EQ(section.clearAlertMessage(), u"All saved voice transcripts will be deleted from this device."_s);

    // The first click is checked in the store; the second turns saving on again before an entry is
    // recorded.
    child(&section, u"saveVoiceHistorySwitch"_s)->click();
    EXPECT_FALSE(data::voiceHistorySave());
    child(&section, u"saveVoiceHistorySwitch"_s)->click();
    // This single entry is the one counted again after sync is switched off.
    ASSERT_TRUE(VoiceHistoryStore::record(u"call mum"_s, u"ask"_s, std::nullopt, u"en"_s));

    // Sync on: the local entries go up first, then the backend's come down.
    signIn(u"token-1"_s);
    // The replies are in place before the click that starts the requests. The GET reply lists no
    // entries, yet the local one has to survive it.
    backend.on("POST", "/api/v1/voice").reply(201, "{}");
    backend.on("GET", "/api/v1/voice").reply(200, R"({"entries":[]})");
    child(&section, u"syncVoiceHistorySwitch"_s)->click();
    EXPECT_TRUE(data::voiceHistoryCloudSync());
    // Fatal, because requests 0 and 1 are read next and a shorter list would be indexed past its
    // end.
    ASSERT_TRUE(backend.waitForRequests(2));
    EXPECT_EQ(backend.requests()[0].method, "POST");
    EXPECT_EQ(backend.requests()[1].method, "GET");
    EXPECT_EQ(section.clearAlertMessage(),
              u"All saved voice transcripts will be deleted from this device and from the cloud."_s);

    // Sync off keeps both copies.
    child(&section, u"syncVoiceHistorySwitch"_s)->click();
    EXPECT_FALSE(data::voiceHistoryCloudSync());
    EXPECT_EQ(VoiceHistoryStore::load().size(), 1);
    section.clearHistory();
    EXPECT_TRUE(VoiceHistoryStore::load().isEmpty());
}

} // namespace
} // namespace wyvra
