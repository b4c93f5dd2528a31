/*
 * Builds a settings page with gender buttons, a speed slider and a sample button, and keeps both
 * choices in the standard defaults instead of in members. A user's change goes through
 * setGender(), setRate() or resetRate(), which write the stored value and then have refresh() read
 * it back and set the controls from it. The sample is spoken by the page's own VoiceSpeaker, and
 * m_previewing decides whether the button starts or stops it. The widgets must exist before
 * refresh() first runs, since it uses them without a null check.
 */
#include "Wyvra/settings/AssistantVoiceSettingsPage.h"

#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/SpeechSynthesis.h"
#include "platform/defaults/Defaults.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Serves both as the fallback of rate() and as the target of resetRate(), so after a reset
// refresh() finds no difference and hides the reset button.
constexpr double defaultRate = double(SpeechSynthesis::defaultRate);
constexpr int sliderScale = 1000; // the slider's steps per unit of rate: continuous to the eye

std::shared_ptr<platform::Defaults> defaults()
{
    return platform::Defaults::standard();
}

} // namespace

QString AssistantVoiceSettingsPage::title()
{
    return tr("Assistant Voice");
}

QString AssistantVoiceSettingsPage::sampleText()
{
    // Translated once, on the first call; a language change later in the same run does not alter
    // it.
    static const QString text = tr("Hi! I'm your Wyvra assistant. This is how I'll sound when I read replies out loud.");
    return text;
}

QString AssistantVoiceSettingsPage::rateLabel(double rate)
{
    // Both bounds count as normal: slider step 450 gives 0.45 and step 550 gives 0.55, and each
    // yields "Normal", while 449 is "Slow" and 551 is "Fast".
    if (rate < 0.45)
        return tr("Slow");
    if (rate <= 0.55)
        return tr("Normal");
    return tr("Fast");
}

QString AssistantVoiceSettingsPage::voiceFooterText(const QString& genderRaw)
{
    // A raw value that names no known preference matches neither comparison below, so it gets the
    // same footer as Auto. The dereferences are reached only after a match.
    const auto gender = voiceGenderPreference(genderRaw);
    if (gender == VoiceGenderPreference::female || gender == VoiceGenderPreference::male) {
        // The footer promises the chosen gender only if a voice for the best locale is found;
        // otherwise it tells the user what to install.
        if (VoiceSpeaker::bestVoice(SpeechService::bestLocale(), *gender))
            return tr("Applies to Voice Mode and the speaker button on replies.");
        return *gender == VoiceGenderPreference::female
            ? tr("No female voice is installed for your language. Install espeak-ng's voice data to add one.")
            : tr("No male voice is installed for your language. Install espeak-ng's voice data to add one.");
    }
    return tr("Auto uses the system voice for your language. Applies to Voice Mode and read-aloud replies.");
}

AssistantVoiceSettingsPage::AssistantVoiceSettingsPage(QWidget* parent)
    : ui::GroupedPage(parent)
{
    setObjectName(u"assistantVoicePage"_s);
    const QColor accent = BrandTheme::accent();

    // 1. The voice's gender.
    m_voiceSection = addSection(tr("Voice"));
    auto* genderRow = new QWidget(m_voiceSection);
    auto* genderLayout = new QHBoxLayout(genderRow);
    genderLayout->setContentsMargins(0, 8, 0, 8);
    genderLayout->setSpacing(0);
    m_genders = new QButtonGroup(this);
    m_genders->setExclusive(false); // an unknown stored value selects none
    const std::pair<VoiceGenderPreference, QString> options[] = {{VoiceGenderPreference::automatic, tr("Auto")},
                                                                 {VoiceGenderPreference::female, tr("Female")},
                                                                 {VoiceGenderPreference::male, tr("Male")}};
    for (const auto& [gender, label] : options) {
        auto* button = new QPushButton(label, genderRow);
        button->setCheckable(true);
        button->setObjectName(u"gender_"_s + rawValue(gender));
        button->setAccessibleName(label);
        // The stored form of the choice travels with the button: the click handler passes it to
        // setGender(), and refresh() compares it with the stored value.
        button->setProperty("raw", rawValue(gender));
        m_genders->addButton(button);
        genderLayout->addWidget(button, 1);
    }
    // buttonClicked comes from clicks, not from setChecked(), so the checks refresh() sets do not
    // lead back here.
    connect(m_genders, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton* button) { setGender(button->property("raw").toString()); });
    m_voiceSection->addRow(genderRow);

    // 2. The speaking speed.
    auto* speed = addSection(tr("Speaking speed"));
    auto* sliderRow = new QWidget(speed);
    auto* sliderLayout = new QHBoxLayout(sliderRow);
    sliderLayout->setContentsMargins(0, 8, 0, 8);
    sliderLayout->setSpacing(12);
    m_slider = new QSlider(Qt::Horizontal, sliderRow);
    m_slider->setObjectName(u"speedSlider"_s);
    m_slider->setAccessibleName(tr("Speaking speed"));
    // Rounded, because a float limit can fall just under a whole step once widened: 0.7f times
    // 1000 is about 699.99999, which a plain cast would turn into 699. The range is set before the
    // signal is connected, so a value moved by the new limits is not written to the defaults.
    m_slider->setRange(int(std::lround(double(VoiceSpeaker::minimumRate) * sliderScale)),
                       int(std::lround(double(VoiceSpeaker::maximumRate) * sliderScale)));
    sliderLayout->addWidget(m_slider, 1);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Writes only when the step really differs from the stored rate. A stored 0.5004 already
        // belongs to step 500, so a report of 500 leaves it as it is instead of rounding it to
        // 0.5.
        if (std::lround(rate() * sliderScale) != value)
            setRate(double(value) / sliderScale);
    });
    speed->addRow(sliderRow);
    auto* labelRow = new QWidget(speed);
    auto* labelLayout = new QHBoxLayout(labelRow);
    labelLayout->setContentsMargins(0, 8, 0, 8);
    m_rateLabel = new QLabel(labelRow);
    m_rateLabel->setObjectName(u"rateLabel"_s);
    m_rateLabel->setFont(ui::font(ui::TextStyle::subheadline));
    labelLayout->addWidget(m_rateLabel);
    labelLayout->addStretch();
    m_reset = new QPushButton(tr("Reset to normal"), labelRow);
    m_reset->setObjectName(u"resetSpeedButton"_s);
    m_reset->setFlat(true);
    ui::ringOnFocus(m_reset); // a flat push button draws none of its own
    m_reset->setFont(ui::font(ui::TextStyle::subheadline));
    connect(m_reset, &QAbstractButton::clicked, this, &AssistantVoiceSettingsPage::resetRate);
    labelLayout->addWidget(m_reset);
    speed->addRow(labelRow);
    speed->setFooter(tr("How fast the assistant reads replies aloud."));

    // 3. The sample.
    auto* sample = m_sampleSection = addSection();
    m_preview = new QPushButton(sample);
    m_preview->setObjectName(u"previewButton"_s);
    m_preview->setFlat(true);
    ui::ringOnFocus(m_preview);
    connect(m_preview, &QAbstractButton::clicked, this, &AssistantVoiceSettingsPage::togglePreview);
    sample->addRow(m_preview);
    sample->setFooter(tr("Changes apply from the next spoken reply."));
    // The warning stays in the footer until the next try; m_noAudioOutput tells startPreview()
    // that there is a warning to take down.
    m_speaker->onNoAudioOutput = [this] {
        m_sampleSection->setFooter(VoiceSpeaker::noAudioOutputText());
        m_noAudioOutput = true;
    };

    Q_UNUSED(accent);
    // The accent and label colours are baked into a style sheet, palettes and an icon by
    // refresh(), so a change of appearance has to run it again.
    ui::followAppearance(this, [this] {
        restyleList();
        refresh();
    });
    refresh();
}

AssistantVoiceSettingsPage::~AssistantVoiceSettingsPage()
{
    // Members and child widgets still exist while this body runs, so an end callback that arrives
    // during stop() can still call refresh().
    m_speaker->stop();
}

double AssistantVoiceSettingsPage::rate() const
{
    const QVariant stored = defaults()->object(QString::fromLatin1(VoiceSpeaker::rateKey));
    bool number = false;
    const double value = stored.toDouble(&number);
    return stored.isValid() && stored.typeId() != QMetaType::QString && number ? value : defaultRate;
}

void AssistantVoiceSettingsPage::setRate(double rate)
{
    defaults()->setDouble(QString::fromLatin1(VoiceSpeaker::rateKey), rate);
    refresh();
}

void AssistantVoiceSettingsPage::resetRate()
{
    setRate(defaultRate);
}

QString AssistantVoiceSettingsPage::genderRaw() const
{
    // Only a missing value becomes "auto". An unknown stored string is returned unchanged, and
    // refresh() then checks no button.
    return defaults()->string(QString::fromLatin1(VoiceSpeaker::genderKey)).value_or(u"auto"_s);
}

void AssistantVoiceSettingsPage::setGender(const QString& raw)
{
    // Compared before the write, since afterwards genderRaw() would return the new value and a
    // change would go unseen.
    const bool changed = raw != genderRaw();
    defaults()->setString(QString::fromLatin1(VoiceSpeaker::genderKey), raw);
    // Needed even for an unchanged choice: the group is not exclusive, so clicking the checked
    // button unchecks it, and refresh() checks it again.
    refresh();
    // A playing sample starts again with the newly chosen voice.
    if (changed && m_previewing)
        startPreview();
}

void AssistantVoiceSettingsPage::togglePreview()
{
    if (m_previewing) {
        m_speaker->stop();
        m_previewing = false;
        refresh();
    } else {
        startPreview();
    }
}

void AssistantVoiceSettingsPage::startPreview()
{
    // The callbacks may run after the page is gone; the QPointer is null by then and they do
    // nothing.
    const QPointer<AssistantVoiceSettingsPage> self(this);
    const auto ended = [self] {
        if (!self)
            return;
        self->m_previewing = false;
        self->refresh();
    };
    if (m_noAudioOutput) { // tried again: the footer says how this try goes
        // The flag and footer are put back before speak(), so a warning raised during that call is
        // not overwritten.
        m_noAudioOutput = false;
        m_sampleSection->setFooter(tr("Changes apply from the next spoken reply."));
    }
    m_speaker->speak(sampleText(), {}, ended, ended);
    m_previewing = true;
    refresh();
}

void AssistantVoiceSettingsPage::hideEvent(QHideEvent* event)
{
    ui::GroupedPage::hideEvent(event);
    // A hidden page does not go on talking. The flag is cleared here directly, without counting on
    // a callback from stop().
    m_speaker->stop();
    m_previewing = false;
    refresh();
}

void AssistantVoiceSettingsPage::refresh()
{
    const QColor accent = BrandTheme::accent();
    const QColor secondary = ui::SystemColors::current().secondaryLabel;
    const QString raw = genderRaw();
    for (QAbstractButton* button : m_genders->buttons())
        button->setChecked(button->property("raw").toString() == raw);
    // The chosen segment in the accent, as a segmented picker shows it in either scheme.
    m_genders->buttons().first()->parentWidget()->setStyleSheet(
        u"QPushButton:checked { background: %1; color: white; border: 1px solid %1; border-radius: 5px; }"_s.arg(
            accent.name()));
    m_voiceSection->setFooter(voiceFooterText(raw));

    const double current = rate();
    // Holds back valueChanged until this method returns. Without it, a stored rate outside the
    // slider's range would be clamped by setValue(), and the handler would write the clamped value
    // over the stored one.
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(int(std::lround(current * sliderScale)));
    m_rateLabel->setText(rateLabel(current));
    QPalette labelPalette = m_rateLabel->palette();
    labelPalette.setColor(QPalette::WindowText, secondary);
    m_rateLabel->setPalette(labelPalette);
    // The tolerance equals five slider steps: 0.003 away from the default still counts as normal
    // and hides the button, while 0.006 away shows it.
    m_reset->setVisible(std::abs(current - defaultRate) > 0.005);

    for (QPushButton* button : {m_reset, m_preview}) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, accent);
        button->setPalette(palette);
    }
    m_preview->setText(m_previewing ? tr("Stop preview") : tr("Play a sample"));
    m_preview->setIcon(symbolIcon(m_previewing ? u"stop.fill"_s : u"play.fill"_s, accent));
}

} // namespace wyvra
