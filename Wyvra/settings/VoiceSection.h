#pragma once

#include "Wyvra/settings/SettingsList.h"
#include "Wyvra/voice/SpeechService.h"

#include <QList>
#include <QString>

#include <utility>

class QComboBox;
class QLabel;
class QPushButton;

namespace wyvra {

// "Voice Assistant" in the settings list: the keyboard's voice assistant switch, the microphone
// consent, the assistant voice page, and, with the second voice engine, the dictation language and
// the cloud fallback, and the voice history (saving, its mirror on the backend, clearing). Every
// value but the voice page's is shared with the keyboard through the app group.
class VoiceSection final : public ui::GroupedSection {
    Q_OBJECT
public:
    explicit VoiceSection(QWidget* parent = nullptr);

    // "Follow keyboard", "All my languages", then each keyboard language by its own name.
    static QList<std::pair<QString, QString>> dictationLanguageOptions();

    // Reads the consent and the voice assistant switch again (shown, back to the program).
    void refreshState();
    void requestPermission();
    // Turning sync on uploads the local entries first, then merges the backend's.
    void setCloudSync(bool on);
    QString clearAlertMessage() const;
    void clearHistory();
    SpeechService::AuthState authState() const { return m_authState; }
    bool requesting() const { return m_requesting; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    SpeechService::AuthState m_authState;
    bool m_requesting = false;
    bool m_voiceV2;
    settings::SwitchRow* m_voiceSwitch;
    QLabel* m_enabled;
    QPushButton* m_enable;
    QPushButton* m_allow;
    QComboBox* m_dictation = nullptr;
    settings::SwitchRow* m_cloudFallback = nullptr;
    settings::SwitchRow* m_saveHistory;
    settings::SwitchRow* m_cloudSync;
};

} // namespace wyvra
