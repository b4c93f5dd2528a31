/*
 * Shows the voice settings and keeps the microphone consent row in step with the speech service.
 * Switches write their setting straight to the store when clicked, while the consent takes a
 * longer path: requestPermission() asks asynchronously, rereads the state and lets refresh()
 * choose the row to show. refreshState() repeats that reading, along with the main switch, on each
 * show and when the application becomes active, since both can change elsewhere. Clearing the
 * history goes through a confirming alert first.
 */
#include "Wyvra/settings/VoiceSection.h"

#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/settings/AssistantVoiceSettingsPage.h"
#include "Wyvra/settings/ModelTiles.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/voice/SpeechModelDownload.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/voice/VoiceHistoryStore.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace data = WyvraDataService;

// The voiceV2 setting is read once, here. It decides whether the dictation picker and the server
// switch are created at all, so a later change shows only in a newly built section.
VoiceSection::VoiceSection(QWidget* parent)
    : ui::GroupedSection(tr("Voice Assistant"), parent)
    , m_authState(SpeechService::shared().microphonePermission())
    , m_voiceV2(data::voiceV2Enabled())
{
    setObjectName(u"voiceSection"_s);
    setFooter(tr("Tap the keyboard's mic to dictate or ask AI. History stays on this device unless synced."));

    m_voiceSwitch = new settings::SwitchRow(u"mic.fill"_s, tr("Voice Assistant"), QString(), this);
    m_voiceSwitch->toggle()->setObjectName(u"voiceAssistantSwitch"_s);
    m_voiceSwitch->toggle()->setChecked(data::isFeatureEnabled(data::FeatureFlag::voiceAssistant));
    // Listening to clicked means that setChecked() in refreshState() updates the switch without
    // writing the value back to the store.
    connect(m_voiceSwitch->toggle(), &QAbstractButton::clicked, this,
            [](bool on) { data::setFeatureEnabled(data::FeatureFlag::voiceAssistant, on); });
    addRow(m_voiceSwitch);

    // The consent, one of three rows by its state.
    m_enabled = new QLabel(this);
    m_enabled->setObjectName(u"microphoneEnabledLabel"_s);
    m_enabled->setText(tr("Microphone & Speech enabled"));
    addRow(m_enabled);
    m_enable = new QPushButton(symbolIcon(u"mic.badge.plus"_s), tr("Enable Microphone & Speech"), this);
    m_enable->setObjectName(u"enableMicrophoneButton"_s);
    m_enable->setFlat(true);
    ui::ringOnFocus(m_enable); // a flat push button draws none of its own
    connect(m_enable, &QAbstractButton::clicked, this, &VoiceSection::requestPermission);
    addRow(m_enable);
    // Linux asks no system: the consent is the program's own, so it is asked again here.
    m_allow = new QPushButton(symbolIcon(u"exclamationmark.triangle.fill"_s), tr("Allow Microphone"), this);
    m_allow->setObjectName(u"allowMicrophoneButton"_s);
    m_allow->setFlat(true);
    ui::ringOnFocus(m_allow);
    connect(m_allow, &QAbstractButton::clicked, this, [this] {
        // The stored answer is removed before asking, so the request does not start from the
        // earlier refusal. This row stays visible until the new answer arrives, because
        // m_authState is only read again then.
        SpeechService::storeConsent(std::nullopt);
        requestPermission();
    });
    addRow(m_allow);
    // Recognition on this computer needs the speech model.
    auto* speechModel = new SpeechModelTileRow(SpeechModelDownload::shared(), this);
    addRow(speechModel);

    auto* voicePage = new settings::SettingsLinkRow(u"speaker.wave.2.fill"_s, tr("Assistant voice & speed"), QString(), this);
    voicePage->setObjectName(u"assistantVoiceRow"_s);
    // Each press builds a new page, so the page starts from the settings as they are at that
    // moment.
    connect(voicePage, &QAbstractButton::clicked, this, [this] {
        SettingsStack::pushFrom(this, new AssistantVoiceSettingsPage, AssistantVoiceSettingsPage::title());
    });
    addRow(voicePage, true);

    if (m_voiceV2) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        auto* label = new QLabel(tr("Dictation language"), row);
        label->setFont(settings::rowTitleFont());
        layout->addWidget(label, 1);
        m_dictation = new QComboBox(row);
        m_dictation->setObjectName(u"dictationLanguagePicker"_s);
        const QString mode = data::dictationMode();
        // The title is what the user reads; the value stored as item data is what goes into the
        // settings. Lookup and saving both use the data, so translated titles do not matter.
        for (const auto& [title, value] : dictationLanguageOptions())
            m_dictation->addItem(title, value);
        m_dictation->setCurrentIndex(m_dictation->findData(mode)); // none for an unknown stored mode
        // activated is emitted only when the user picks an entry. Setting the current index above
        // therefore does not write the mode back, which matters when the stored mode is not in the
        // list.
        connect(m_dictation, &QComboBox::activated, this,
                [this](int index) { data::setDictationMode(m_dictation->itemData(index).toString()); });
        layout->addWidget(m_dictation);
        addRow(row);

        m_cloudFallback = new settings::SwitchRow(
            u"globe"_s, tr("Use Wyvra's server for voice when this computer can't"),
            tr("Quiet speech and some languages are sent to Wyvra's server to be understood."), this);
        m_cloudFallback->toggle()->setObjectName(u"voiceCloudFallbackSwitch"_s);
        m_cloudFallback->toggle()->setChecked(data::voiceCloudFallback());
        connect(m_cloudFallback->toggle(), &QAbstractButton::clicked, this, [](bool on) { data::setVoiceCloudFallback(on); });
        addRow(m_cloudFallback);
    }

    m_saveHistory = new settings::SwitchRow(u"clock.arrow.circlepath"_s, tr("Save voice history"), QString(), this);
    m_saveHistory->toggle()->setObjectName(u"saveVoiceHistorySwitch"_s);
    m_saveHistory->toggle()->setChecked(data::voiceHistorySave());
    connect(m_saveHistory->toggle(), &QAbstractButton::clicked, this, [](bool on) { data::setVoiceHistorySave(on); });
    addRow(m_saveHistory);
    m_cloudSync = new settings::SwitchRow(u"icloud.and.arrow.up"_s, tr("Sync voice history to cloud"), QString(), this);
    m_cloudSync->toggle()->setObjectName(u"syncVoiceHistorySwitch"_s);
    m_cloudSync->toggle()->setChecked(data::voiceHistoryCloudSync());
    connect(m_cloudSync->toggle(), &QAbstractButton::clicked, this, &VoiceSection::setCloudSync);
    addRow(m_cloudSync);
    auto* clear = new QPushButton(tr("Clear Voice History"), this);
    clear->setObjectName(u"clearVoiceHistoryButton"_s);
    clear->setFlat(true);
    ui::ringOnFocus(clear);
    QPalette red = clear->palette();
    red.setColor(QPalette::ButtonText, ui::SystemColors::current().red);
    clear->setPalette(red);
    // The alert is built anew for each press, so its text fits the state of the sync switch at
    // that time.
    connect(clear, &QAbstractButton::clicked, this, [this] {
        auto* alert = new QMessageBox(QMessageBox::NoIcon, tr("Clear Voice History"), clearAlertMessage(),
                                      QMessageBox::NoButton, window());
        ui::fitTitle(alert);
        alert->setObjectName(u"clearVoiceHistoryAlert"_s);
        alert->setWindowModality(Qt::WindowModal);
        // open() returns at once and nobody keeps the pointer, so the alert has to delete itself
        // when it closes.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* confirm = alert->addButton(tr("Clear"), QMessageBox::DestructiveRole);
        ui::addCancelButton(alert, tr("Cancel"));
        // Only the destructive button clears. Every other way of closing the alert leaves the
        // history alone.
        connect(alert, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* pressed) {
            if (pressed == confirm)
                clearHistory();
        });
        alert->open();
    });
    addRow(clear);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshState();
    });
    // The rows restyle themselves, while refresh() is needed for the green and orange texts, whose
    // palettes are set there from the current system colours.
    ui::followAppearance(this, [this] {
        restyle();
        m_voiceSwitch->restyle();
        m_saveHistory->restyle();
        m_cloudSync->restyle();
        // The server switch exists only with voiceV2 on.
        if (m_cloudFallback)
            m_cloudFallback->restyle();
        refresh();
    });
    refresh();
}

// Two fixed choices come first, followed by the enabled keyboard languages in their stored order.
// A code the registry does not know is left out, so two known languages and one unknown give four
// entries. The second part of each pair is the value saved as the dictation mode.
QList<std::pair<QString, QString>> VoiceSection::dictationLanguageOptions()
{
    QList<std::pair<QString, QString>> options{{tr("Follow keyboard"), u"follow"_s}, {tr("All my languages"), u"all"_s}};
    for (const QString& code : data::enabledKeyboardLanguages())
        if (const auto language = KeyboardLanguageRegistry::language(code))
            options.append({language->nativeName, code});
    return options;
}

void VoiceSection::showEvent(QShowEvent* event)
{
    ui::GroupedSection::showEvent(event);
    refreshState();
}

// Reads again what may have changed outside this section: the consent and the main switch. The
// other switches keep the state they were given when built or clicked.
void VoiceSection::refreshState()
{
    m_authState = SpeechService::shared().microphonePermission();
    const bool stored = data::isFeatureEnabled(data::FeatureFlag::voiceAssistant);
    if (m_voiceSwitch->toggle()->isChecked() != stored)
        m_voiceSwitch->toggle()->setChecked(stored);
    refresh();
}

void VoiceSection::requestPermission()
{
    // One request at a time: further calls do nothing until the answer has arrived.
    if (m_requesting)
        return;
    m_requesting = true;
    // Disables the enable button while the request runs.
    refresh();
    const QPointer<VoiceSection> self(this);
    // The yes or no of the answer is not used. refresh() has to tell undetermined, denied and
    // restricted apart, so the full state is read from the service instead.
    QCoro::connect(SpeechService::shared().requestAuthorization(), this, [self](bool) {
        if (!self)
            return;
        self->m_authState = SpeechService::shared().microphonePermission();
        // Reset before refresh(), which would otherwise leave the enable button disabled.
        self->m_requesting = false;
        self->refresh();
    });
}

// Turning sync on also starts an exchange with the cloud; turning it off only stores the choice.
void VoiceSection::setCloudSync(bool on)
{
    data::setVoiceHistoryCloudSync(on);
    // Keeps the switch right for calls that do not come from a click on it; clearAlertMessage()
    // relies on its position.
    m_cloudSync->toggle()->setChecked(on);
    if (!on)
        return; // the entries stay where they are
    // The coroutine captures nothing, because captures would live in the temporary lambda, which
    // is gone before the first wait ends; parameters are kept in the coroutine itself. It touches
    // nothing of the section, so it may outlive it. The entries of this device are pushed before
    // those of the cloud are fetched.
    [](QPointer<VoiceSection>) -> QCoro::Task<void> {
        co_await VoiceHistoryStore::pushAllToCloud();
        co_await VoiceHistoryStore::pullFromCloud();
    }(this);
}

// Mentions the cloud only while sync is on, judged by the switch on screen.
QString VoiceSection::clearAlertMessage() const
{
    return m_cloudSync->toggle()->isChecked()
        ? tr("All saved voice transcripts will be deleted from this device and from the cloud.")
        : tr("All saved voice transcripts will be deleted from this device.");
}

void VoiceSection::clearHistory()
{
    VoiceHistoryStore::clearAll();
}

// Shows the consent row for the current state and colours it; it reads no setting and can be
// called at any time. Denied and restricted share the row that asks again.
void VoiceSection::refresh()
{
    using State = SpeechService::AuthState;
    const ui::SystemColors& colors = ui::SystemColors::current();
    m_enabled->setVisible(m_authState == State::authorized);
    m_enable->setVisible(m_authState == State::undetermined);
    m_enable->setEnabled(!m_requesting);
    m_allow->setVisible(m_authState == State::denied || m_authState == State::restricted);
    // Set on every call and not once, since the system colours differ between appearances.
    QPalette green = m_enabled->palette();
    green.setColor(QPalette::WindowText, colors.green);
    m_enabled->setPalette(green);
    QPalette orange = m_allow->palette();
    orange.setColor(QPalette::ButtonText, colors.orange);
    m_allow->setPalette(orange);
}

} // namespace wyvra
