#pragma once

#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/voice/VoiceSpeaker.h"

#include <QString>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;

namespace wyvra {

// "Assistant Voice": the gender of the voice that reads replies aloud and its speed, both stored
// in the standard defaults where the speaker reads them each time it starts, and a sample read
// with the current choices. Opened from the settings' voice section and from the assistant.
class AssistantVoiceSettingsPage final : public ui::GroupedPage {
    Q_OBJECT
public:
    explicit AssistantVoiceSettingsPage(QWidget* parent = nullptr);
    ~AssistantVoiceSettingsPage() override;

    static QString title();
    static QString sampleText();
    // "Slow" under 0.45, "Normal" up to 0.55, "Fast" above.
    static QString rateLabel(double rate);
    static QString voiceFooterText(const QString& genderRaw);

    double rate() const;
    void setRate(double rate);
    QString genderRaw() const;
    void setGender(const QString& raw);
    void resetRate();
    void togglePreview();
    bool previewing() const { return m_previewing; }
    VoiceSpeaker& speaker() { return *m_speaker; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void startPreview();
    void refresh();

    std::unique_ptr<VoiceSpeaker> m_speaker = std::make_unique<VoiceSpeaker>();
    bool m_previewing = false;
    ui::GroupedSection* m_voiceSection = nullptr;
    ui::GroupedSection* m_sampleSection = nullptr;
    bool m_noAudioOutput = false;
    QButtonGroup* m_genders = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_rateLabel = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_preview = nullptr;
};

} // namespace wyvra
