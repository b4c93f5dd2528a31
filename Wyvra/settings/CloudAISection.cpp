/*
 * Lets the user route cloud AI through a key of their own, with one key and one model per
 * provider. The setters change the members, save what must persist through WyvraDataService and
 * call refresh(), which sets the whole section from the members. Each time the section is shown,
 * appear() reloads the stored keys and then asks the backend which providers it offers.
 * validateAndSave() starts the coroutine runValidation(), which tests and stores the key and
 * reports through a callback to finishValidation(). While refresh() works on the controls,
 * m_updating keeps their handlers from taking its changes for the user's.
 */
#include "Wyvra/settings/CloudAISection.h"

#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/cloudai/CloudAIServiceKeyValidation.h"
#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/core/UsageApi.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/text/CharacterRuns.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

namespace data = WyvraDataService;
using Provider = CloudAISection::Provider;

QFont monospaced(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

QWidget* pickerRow(const QString& title, QComboBox* picker, ui::Tints& tints, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(tints.label(title, ui::font(ui::TextStyle::body), ui::Tints::primary(), row), 1);
    // The pickers are created without a parent; from here on the row owns them.
    picker->setParent(row);
    picker->setAccessibleName(title);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    line->addWidget(picker, 0, Qt::AlignVCenter);
    return row;
}

// Runs the key test and stores what it allows, whether or not the section is still there.
QCoro::Task<void> runValidation(QString key, Provider provider,
                                std::optional<QString> model,
                                std::function<void(bool valid, bool stored, int latencyMs, std::optional<QString> error)> done)
{
    CloudAIService::ValidationResult result;
    try {
        result = co_await CloudAIService::validateKey(key, provider, model);
    } catch (const std::exception& error) {
        done(false, false, 0, FriendlyError::message(error));
        co_return;
    }
    if (!result.valid) {
        // The service's own reason is preferred; the general text stands in when it gives none.
        done(false, false, 0, result.error ? result.error : std::optional<QString>(CloudAISection::tr("Validation failed — check your key")));
        co_return;
    }
    // The switch and the provider follow only a key the keychain kept.
    const bool stored = data::setAPIKey(key, provider);
    if (stored) {
        data::setCloudAIProvider(provider);
        data::setCloudAIEnabled(true);
    }
    done(true, stored, result.latencyMs, std::nullopt);
}

} // namespace

CloudAISection::CloudAISection(QWidget* parent)
    : ui::GroupedSection(tr("Bring Your Own Key (BYOK)"), parent)
{
    setObjectName(u"cloudAISection"_s);
    m_enabled = data::cloudAIEnabled();
    // With no provider saved, as after the switch was turned off, the section starts on groq.
    m_selectedProv = data::cloudAIProvider().value_or(Provider::groq);

    m_switch = new settings::SwitchRow(u"key.fill"_s, tr("Use my own API key"), {}, this);
    m_switch->toggle()->setObjectName(u"ownKeySwitch"_s);
    connect(m_switch->toggle(), &QAbstractButton::toggled, this, [this](bool on) {
        // setChecked() in refresh() also emits toggled; without this check it would write the
        // setting again and call refresh() from within itself.
        if (!m_updating)
            setOwnKeyEnabled(on);
    });
    addRow(m_switch);

    m_providerPicker = new QComboBox;
    m_providerPicker->setObjectName(u"providerPicker"_s);
    for (const Provider provider : data::allCloudAIProviders)
        m_providerPicker->addItem(symbolIcon(data::iconName(provider)), data::displayName(provider), int(provider));
    // Connected after the items are added, because the first item added to an empty combo box
    // becomes current and would be reported as a choice. The provider is read from the item's
    // data, so the order in the list need not follow the enum's values.
    connect(m_providerPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_updating && index >= 0)
            setSelectedProvider(Provider(m_providerPicker->itemData(index).toInt()));
    });
    m_providerRow = addRow(pickerRow(tr("Provider"), m_providerPicker, m_tints, this));

    m_modelPicker = new QComboBox;
    m_modelPicker->setObjectName(u"modelPicker"_s);
    connect(m_modelPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 comes from clearing the list and carries no choice. The refill in refresh()
        // makes the first model current for a moment, and m_updating keeps that from being saved
        // as the user's model.
        if (!m_updating && index >= 0)
            setSelectedModel(m_modelPicker->itemText(index));
    });
    m_modelRow = addRow(pickerRow(tr("Model"), m_modelPicker, m_tints, this));

    // The stored key.
    m_storedRow = new QWidget(this);
    m_storedRow->setObjectName(u"storedKeyRow"_s);
    {
        auto* line = new QHBoxLayout(m_storedRow);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(10);
        auto* seal = new ui::Canvas([](QPainter& p, const QRectF& box) {
            paintSymbol(p, box, u"checkmark.seal.fill", ui::SystemColors::current().green);
        }, m_storedRow);
        seal->setFixedSize(20, 20);
        line->addWidget(seal, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(m_tints.label(tr("Connected"), ui::font(ui::TextStyle::subheadline, QFont::DemiBold),
                                       ui::Tints::primary(), m_storedRow));
        m_maskedLabel = m_tints.label({}, monospaced(11), ui::Tints::secondary(), m_storedRow);
        m_maskedLabel->setObjectName(u"maskedKey"_s);
        texts->addWidget(m_maskedLabel);
        line->addLayout(texts, 1);
        auto* replace = new BarButton(tr("Replace key"), [this] { replaceKey(); }, m_storedRow);
        replace->setObjectName(u"replaceKeyButton"_s);
        replace->setFont(ui::font(ui::TextStyle::caption, QFont::DemiBold));
        line->addWidget(replace, 0, Qt::AlignVCenter);
    }
    addRow(m_storedRow);

    // The key entry block: field and eye, the test button, the outcome line.
    m_entryRow = new QWidget(this);
    {
        auto* line = new QHBoxLayout(m_entryRow);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        m_keyField = new QLineEdit(m_entryRow);
        m_keyField->setObjectName(u"keyField"_s);
        m_keyField->setPlaceholderText(tr("API Key"));
        m_keyField->setFont(monospaced(13));
        m_keyField->setEchoMode(QLineEdit::Password);
        m_keyField->setFrame(false);
        m_keyField->setAttribute(Qt::WA_MacShowFocusRect, false);
        // textEdited is emitted for the user's edits and not for setText(), so refresh() can fill
        // the field without clearing the validation outcome through setKeyText().
        connect(m_keyField, &QLineEdit::textEdited, this, &CloudAISection::setKeyText);
        line->addWidget(m_keyField, 1);
        m_eyeButton = new ui::ContentButton(m_entryRow);
        m_eyeButton->setObjectName(u"showKeyButton"_s);
        m_eyeButton->setLook([] {
            ui::ContentButton::Look look;
            look.foreground = ui::SystemColors::current().secondaryLabel;
            look.glyphSize = 16;
            look.paddingH = 4;
            look.paddingV = 4;
            return look;
        });
        connect(m_eyeButton, &QAbstractButton::clicked, this, &CloudAISection::toggleShowKey);
        line->addWidget(m_eyeButton, 0, Qt::AlignVCenter);
    }
    addRow(m_entryRow);

    m_validateButton = new ui::ContentButton(this);
    m_validateButton->setObjectName(u"validateButton"_s);
    m_validateButton->setLook([this] {
        ui::ContentButton::Look look;
        // The same condition enables the button in refresh(); the two have to stay alike, or a
        // button that cannot be pressed would show the accent.
        const bool idle = !m_isValidating && !keyText().isEmpty();
        const QColor fill = idle ? BrandTheme::accent() : withOpacity(QColor(142, 142, 147), 0.3);
        look.fill = [fill](const QRectF&) { return QBrush(fill); };
        look.foreground = Qt::white;
        look.font = ui::font(ui::TextStyle::subheadline, QFont::Bold);
        look.radius = 10;
        look.paddingV = 10;
        look.paddingH = 16;
        look.spacing = 8;
        look.expanding = true;
        return look;
    });
    connect(m_validateButton, &QAbstractButton::clicked, this, &CloudAISection::validateAndSave);
    m_validateRow = new QWidget(this);
    {
        auto* line = new QHBoxLayout(m_validateRow);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(m_validateButton);
    }
    addRow(m_validateRow);

    m_messageRow = new QWidget(this);
    m_messageRow->setObjectName(u"validationLine"_s);
    {
        auto* line = new QHBoxLayout(m_messageRow);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        m_messageGlyph = new ui::Canvas([this](QPainter& p, const QRectF& box) {
            // An unset outcome counts as failure here, but it does not show, since the row is
            // visible only while there is a message.
            const bool ok = m_validationSuccess.value_or(false);
            const auto& colors = ui::SystemColors::current();
            paintSymbol(p, box, ok ? u"checkmark.circle.fill" : u"xmark.circle.fill", ok ? colors.green : colors.red);
        }, m_messageRow);
        m_messageGlyph->setFixedSize(13, 13);
        line->addWidget(m_messageGlyph, 0, Qt::AlignTop);
        m_messageLabel = m_tints.label({}, ui::font(ui::TextStyle::caption), [this] {
            const auto& colors = ui::SystemColors::current();
            return m_validationSuccess.value_or(false) ? colors.green : colors.red;
        }, m_messageRow);
        m_messageLabel->setObjectName(u"validationMessage"_s);
        line->addWidget(m_messageLabel, 1);
    }
    addRow(m_messageRow);

    // Comes after all rows are built, because refresh() uses every control. The keys are not
    // loaded yet at this point; appear() does that when the section is shown.
    refresh();
    ui::followAppearance(this, [this] { restyle(); });
}

QString CloudAISection::maskedKey(const QString& key)
{
    const QStringList characters = platform::characters(key);
    QString masked;
    for (qsizetype i = 0; i < std::min<qsizetype>(8, characters.size()); ++i)
        masked += characters[i];
    // 13 is the shortest length at which the first 8 and last 4 leave something out:
    // "abcdefghijklm" becomes "abcdefgh••••jklm", without the "i". With 12 characters the two
    // parts would together spell the whole key, so the tail is dropped.
    if (characters.size() >= 13) {
        masked += u"••••"_s;
        for (qsizetype i = characters.size() - 4; i < characters.size(); ++i)
            masked += characters[i];
    } else {
        masked += u"••••••••"_s;
    }
    return masked;
}

QString CloudAISection::keyNotSavedText()
{
    return tr("Couldn't save your key on this computer.");
}

bool CloudAISection::showsStoredKey() const
{
    // A pending message keeps the entry block up even though the key is already stored; that is
    // how "Key valid" stays readable until the timer in finishValidation() clears it. A provider
    // not yet loaded yields an empty optional and counts as having no key.
    return m_storedKeys.value(m_selectedProv).has_value() && !m_isEditingKey && !m_validationMessage;
}

QString CloudAISection::footerText() const
{
    if (!m_enabled)
        return tr("Optional. Off by default — calls use Wyvra's pool. Turn on to route through your own provider key.");
    // Unlike showsStoredKey(), this ignores the message, so after a first key is saved the footer
    // changes at once while the entry block stays until the message is cleared.
    if (m_storedKeys.value(m_selectedProv).has_value() && !m_isEditingKey)
        return tr("One key per provider — switching models above doesn't require re-authenticating.");
    // The test call goes from this computer straight to the provider.
    return tr("Validate your API key before saving — we make a test call straight to the provider to confirm it works.");
}

void CloudAISection::showEvent(QShowEvent* event)
{
    ui::GroupedSection::showEvent(event);
    appear();
}

void CloudAISection::appear()
{
    // Overwrites both maps for each provider, so text that was typed but not saved is lost when
    // the section is shown again.
    for (const Provider provider : data::allCloudAIProviders) {
        const std::optional<QString> stored = data::apiKey(provider);
        m_storedKeys.insert(provider, stored);
        m_apiKeys.insert(provider, stored.value_or(QString()));
    }
    chooseModel();
    refresh();
    // The section is usable before the reply comes. With no response the list is empty, which
    // applyProxyProviders() treats as no restriction. The section is the context object, so a
    // reply after its destruction is dropped.
    QCoro::connect(BackendClient::getProviders(QString::fromLatin1(BackendClient::proxyProvidersPath)), this,
                   [this](const std::optional<BackendClient::ProvidersResponse>& response) {
                       applyProxyProviders(response ? response->providers : QStringList());
                   });
}

// Sets m_selectedModel for the selected provider without touching the controls; callers follow
// with refresh(). A saved model that is no longer in the provider's list is replaced by the first
// one, and that replacement is saved as well.
void CloudAISection::chooseModel()
{
    const QStringList list = data::models(m_selectedProv);
    if (const auto stored = data::cloudModel(m_selectedProv); stored && list.contains(*stored)) {
        m_selectedModel = *stored;
        return;
    }
    // value(0) gives an empty string for an empty list, and then nothing is saved.
    m_selectedModel = list.value(0);
    if (!m_selectedModel.isEmpty())
        data::setCloudModel(m_selectedModel, m_selectedProv);
}

void CloudAISection::applyProxyProviders(const QStringList& providers)
{
    m_proxyProviders = providers;
    // Built in the order of allCloudAIProviders and not in the reply's, so first() below does not
    // depend on how the backend sorts its list.
    QList<Provider> visible;
    for (const Provider provider : data::allCloudAIProviders) {
        if (providers.contains(data::rawValue(provider)))
            visible.append(provider);
    }
    // A failed request, or a reply with no name known here, must not move the user's selection, so
    // all providers count as visible. It also gives first() an element to return.
    if (visible.isEmpty())
        visible = QList<Provider>(data::allCloudAIProviders.cbegin(), data::allCloudAIProviders.cend());
    if (!visible.contains(m_selectedProv)) {
        const Provider first = visible.first();
        m_selectedProv = first;
        data::setCloudAIProvider(first);
        // Saved before chooseModel() runs, so that it finds this model and copies it to
        // m_selectedModel. A model picked earlier for this provider is replaced.
        data::setCloudModel(data::models(first).value(0), first);
        chooseModel();
        m_validationMessage.reset();
        m_validationSuccess.reset();
        m_isEditingKey = false;
        refresh();
    }
    // Emitted also when the selection stayed as it was, so a listener hears of each applied reply.
    Q_EMIT providersApplied();
}

void CloudAISection::setOwnKeyEnabled(bool enabled)
{
    m_enabled = enabled;
    data::setCloudAIEnabled(enabled);
    // Turning the switch off clears the saved provider, but m_selectedProv keeps its value, so
    // turning it on again in the same section saves the same provider.
    data::setCloudAIProvider(enabled ? std::optional<Provider>(m_selectedProv) : std::nullopt);
    refresh();
}

void CloudAISection::setSelectedProvider(Provider provider)
{
    m_selectedProv = provider;
    data::setCloudAIProvider(provider);
    chooseModel();
    // The outcome belonged to the former provider's key. Text typed for that provider stays in
    // m_apiKeys and returns when it is selected again.
    m_validationMessage.reset();
    m_validationSuccess.reset();
    m_isEditingKey = false;
    refresh();
}

void CloudAISection::setSelectedModel(const QString& model)
{
    m_selectedModel = model;
    if (!model.isEmpty())
        data::setCloudModel(model, m_selectedProv);
    refresh();
}

void CloudAISection::setKeyText(const QString& text)
{
    // Kept in memory only; nothing is written to the key store until validateAndSave() has tested
    // it. An edit also makes the last outcome void, so that is cleared.
    m_apiKeys.insert(m_selectedProv, text);
    m_validationMessage.reset();
    m_validationSuccess.reset();
    refresh();
}

void CloudAISection::toggleShowKey()
{
    m_showKey = !m_showKey;
    refresh();
}

void CloudAISection::replaceKey()
{
    // Makes showsStoredKey() false, which brings up the entry block. After appear() the field
    // holds the stored key, so the user edits it instead of starting from nothing.
    m_isEditingKey = true;
    refresh();
}

void CloudAISection::validateAndSave()
{
    const QString typed = m_apiKeys.value(m_selectedProv);
    if (typed.isEmpty() || m_isValidating)
        return;
    // Trimmed once: the text tested is the text stored, so a pasted line end cannot break the key.
    const QString key = typed.trimmed();
    // Blocks a second test until finishValidation() clears it, and through refresh() disables the
    // button and shows it as busy.
    m_isValidating = true;
    m_validationMessage.reset();
    m_validationSuccess.reset();
    refresh();
    // Copied now, because the user may select another provider while the test runs; the key must
    // be stored under the one it was tested with.
    const Provider provider = m_selectedProv;
    const std::optional<QString> model = m_selectedModel.isEmpty() ? std::nullopt : std::optional(m_selectedModel);
    QPointer<CloudAISection> self(this);
    // Folds two results into one: valid but not stored arrives as a failure with
    // keyNotSavedText(), and otherwise the error is passed on unchanged. If the section is gone,
    // only this report is skipped.
    auto done = [self, key, provider](bool valid, bool stored, int latencyMs, std::optional<QString> error) {
        if (self)
            self->finishValidation(key, provider, valid && stored, latencyMs, valid && !stored ? std::optional(keyNotSavedText()) : error);
    };
    // The application is the context object, not the section, so leaving the settings during a
    // test does not tie the task to a destroyed widget.
    QCoro::connect(runValidation(key, provider, model, std::move(done)), qApp, [] {});
}

void CloudAISection::finishValidation(const QString& key, Provider provider, bool valid, int latencyMs,
                                      std::optional<QString> error)
{
    m_isValidating = false;
    if (!valid) {
        m_validationSuccess = false;
        m_validationMessage = error.value_or(tr("Validation failed — check your key"));
        refresh();
        return;
    }
    // Brings the members in line with what runValidation() has already stored, without reading the
    // store again. The key is the trimmed one, so refresh() also replaces text in the field that
    // had spaces around it.
    m_storedKeys.insert(provider, key);
    m_apiKeys.insert(provider, key);
    m_enabled = true;
    m_validationSuccess = true;
    m_validationMessage = tr("Key valid · %1 ms").arg(QString::number(latencyMs));
    refresh();
    // Leaves the message up for 1.5 seconds; clearing it and the editing flag then lets
    // showsStoredKey() switch to the masked row. With the section as context, the timer does not
    // fire after its destruction.
    QTimer::singleShot(1500, this, [this] {
        m_validationMessage.reset();
        m_isEditingKey = false;
        refresh();
    });
}

void CloudAISection::refresh()
{
    m_updating = true;
    m_switch->toggle()->setChecked(m_enabled);
    m_providerRow->setVisible(m_enabled);
    m_modelRow->setVisible(m_enabled);
    m_providerPicker->setCurrentIndex(m_providerPicker->findData(int(m_selectedProv)));
    const QStringList models = data::models(m_selectedProv);
    QStringList shown;
    for (int i = 0; i < m_modelPicker->count(); ++i)
        shown << m_modelPicker->itemText(i);
    // Refilled only when the provider's models differ from those shown, so an ordinary refresh,
    // such as one for each typed character, leaves the list alone.
    if (shown != models) {
        m_modelPicker->clear();
        m_modelPicker->addItems(models);
    }
    // A model that is not in the list gives -1, which shows no selection; so it is before appear()
    // has chosen one.
    m_modelPicker->setCurrentIndex(models.indexOf(m_selectedModel));

    const bool stored = showsStoredKey();
    m_storedRow->setVisible(m_enabled && stored);
    m_entryRow->setVisible(m_enabled && !stored);
    m_validateRow->setVisible(m_enabled && !stored);
    m_messageRow->setVisible(m_enabled && !stored && m_validationMessage.has_value());
    // The dereference relies on showsStoredKey() having checked that the selected provider has a
    // key.
    if (stored)
        m_maskedLabel->setText(maskedKey(*m_storedKeys.value(m_selectedProv)));
    // Setting equal text would still move the cursor to the end, which would disturb typing in the
    // middle of a key, as each edit comes through here.
    if (m_keyField->text() != keyText())
        m_keyField->setText(keyText());
    m_keyField->setEchoMode(m_showKey ? QLineEdit::Normal : QLineEdit::Password);
    m_eyeButton->setSymbol(m_showKey ? u"eye.slash"_s : u"eye"_s);
    m_eyeButton->setAccessibleName(m_showKey ? tr("Hide key") : tr("Show key"));
    m_validateButton->setText(m_isValidating ? tr("Validating…") : tr("Validate & Save"));
    m_validateButton->setSymbol(u"checkmark.shield.fill"_s);
    m_validateButton->setBusy(m_isValidating);
    m_validateButton->setEnabled(!keyText().isEmpty() && !m_isValidating);
    m_messageLabel->setText(m_validationMessage.value_or(QString()));
    setFooter(footerText());
    // Lowered before stateChanged is emitted, so a slot that works the controls in response is
    // heard as a real choice.
    m_updating = false;
    // The message label takes its colour from a callback that reads m_validationSuccess, so the
    // tints are applied again after a change of state and not only after one of appearance.
    m_tints.restyle();
    update();
    Q_EMIT stateChanged();
}

void CloudAISection::restyle()
{
    ui::GroupedSection::restyle();
    m_tints.restyle();
    const auto& colors = ui::SystemColors::current();
    QPalette palette = m_keyField->palette();
    // Lets the row's own background show through the field in either appearance.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, colors.label);
    palette.setColor(QPalette::PlaceholderText, ui::SystemColors::current().secondaryLabel);
    m_keyField->setPalette(palette);
}

} // namespace wyvra
