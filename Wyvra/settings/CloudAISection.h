#pragma once

#include "Wyvra/appgroup/CloudAIProvider.h"
#include "Wyvra/settings/SettingsList.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace wyvra {

namespace ui {
class ContentButton;
}
class BarButton;

// The settings' section of cloud AI: answers come from Wyvra's own pool unless the user turns on
// "Use my own API key"; then they pick a provider and a model and give one key per provider. A
// key is stored (in the keychain only) after a test call with it succeeded. Choices go to the app
// group, where the cloud AI services and the keyboard read them.
class CloudAISection final : public ui::GroupedSection {
    Q_OBJECT
public:
    using Provider = WyvraDataService::CloudAIProvider;

    explicit CloudAISection(QWidget* parent = nullptr);

    // The stored-key row's form of a key: its first 8 characters, then "••••" and its last 4 when
    // it has 13 characters or more, else "••••••••".
    static QString maskedKey(const QString& key);
    // The footer for the switch and the key block's state.
    QString footerText() const;

    bool ownKeyEnabled() const { return m_enabled; }
    Provider selectedProvider() const { return m_selectedProv; }
    QString selectedModel() const { return m_selectedModel; }
    QString keyText() const { return m_apiKeys.value(m_selectedProv); }
    bool showKey() const { return m_showKey; }
    bool isValidating() const { return m_isValidating; }
    std::optional<bool> validationSuccess() const { return m_validationSuccess; }
    std::optional<QString> validationMessage() const { return m_validationMessage; }
    bool isEditingKey() const { return m_isEditingKey; }
    QStringList proxyProviders() const { return m_proxyProviders; }
    // The stored-key row is shown (else the key entry block).
    bool showsStoredKey() const;

    // The controls' actions, as the user works them.
    void setOwnKeyEnabled(bool enabled);
    void setSelectedProvider(Provider provider);
    void setSelectedModel(const QString& model);
    void setKeyText(const QString& text);
    void toggleShowKey();
    void replaceKey();
    void validateAndSave();
    // What runs each time the section comes on screen (keys, model choice, the pool's providers).
    void appear();

    static QString keyNotSavedText();

Q_SIGNALS:
    void stateChanged();
    // The pool's provider list was applied (tests wait for it).
    void providersApplied();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chooseModel();
    void applyProxyProviders(const QStringList& providers);
    void finishValidation(const QString& key, Provider provider, bool valid, int latencyMs, std::optional<QString> error);
    void refresh();
    void restyle();

    bool m_enabled = false;
    Provider m_selectedProv = Provider::groq;
    QHash<Provider, QString> m_apiKeys;
    QString m_selectedModel;
    bool m_showKey = false;
    bool m_isValidating = false;
    std::optional<bool> m_validationSuccess;
    std::optional<QString> m_validationMessage;
    bool m_isEditingKey = false;
    QStringList m_proxyProviders;
    // The stored keys as last read (on coming on screen, and after a key was stored).
    QHash<Provider, std::optional<QString>> m_storedKeys;

    ui::Tints m_tints;
    settings::SwitchRow* m_switch = nullptr;
    QWidget* m_providerRow = nullptr;
    QComboBox* m_providerPicker = nullptr;
    QWidget* m_modelRow = nullptr;
    QComboBox* m_modelPicker = nullptr;
    QWidget* m_storedRow = nullptr;
    QLabel* m_maskedLabel = nullptr;
    QWidget* m_entryRow = nullptr;
    QLineEdit* m_keyField = nullptr;
    ui::ContentButton* m_eyeButton = nullptr;
    QWidget* m_validateRow = nullptr;
    ui::ContentButton* m_validateButton = nullptr;
    QWidget* m_messageRow = nullptr;
    QLabel* m_messageLabel = nullptr;
    QWidget* m_messageGlyph = nullptr;
    bool m_updating = false;
};

} // namespace wyvra
