/*
 * Asks the user for a security key, its PIN and a touch, on a sheet laid over the front window. A
 * small adapter turns the ceremony's prompt calls into calls on the sheet, and the sheet's cancel
 * into the prompt's `onCancel`. The sheet keeps one stage, and its texts, PIN field and Continue
 * button follow from it in a single method, so a stage change has to be followed by that update. A
 * PIN request leaves a callback in the sheet, which submitting or cancelling takes out and calls.
 * When the prompt closes the sheet itself, it drops the cancel handler first.
 */
#include "Wyvra/passkeys/SecurityKeySheet.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The window a sheet goes over: the active modal dialog, else the active window, else the first
// visible top-level window.
QWidget* frontWindow()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // Qt lists hidden windows here too, and counts tooltips and popups as top-level; a sheet over
    // one of those would hang on something that soon vanishes. With no candidate left the result
    // is null.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() != Qt::ToolTip && widget->windowType() != Qt::Popup)
            return widget;
    }
    return nullptr;
}

// Holds the sheet weakly, because the sheet can be destroyed while the ceremony still has its
// prompt. Calls that arrive after that do nothing, except that a PIN request is still answered.
class SheetPrompt final : public SecurityKeyPrompt {
public:
    explicit SheetPrompt(bool registering)
    {
        m_sheet = new SecurityKeySheet(registering);
        // The prompt's own `onCancel` is looked up when the user cancels, not now, so the ceremony
        // can set it after the prompt is built.
        m_sheet->onCancel = [this] {
            if (onCancel)
                onCancel();
        };
        Sheet::present(frontWindow(), m_sheet, false, SecurityKeySheet::tr("Security key"));
    }
    // The sheet's handler captures this prompt, so it has to be cleared before the prompt is gone.
    ~SheetPrompt() override { close(); }

    void showWaitingForKey() override
    {
        if (m_sheet)
            m_sheet->showWaiting();
    }
    void showTouch() override
    {
        if (m_sheet)
            m_sheet->showTouch();
    }
    void askForPin(std::function<void(std::optional<QString>)> answer) override
    {
        // Without a sheet nobody can type a PIN, so the request is answered at once with nothing,
        // the same answer a cancel gives.
        if (m_sheet)
            m_sheet->askForPin(std::move(answer));
        else
            answer(std::nullopt);
    }
    void close() override
    {
        if (m_sheet) {
            // Hiding the sheet counts as a cancel while a handler is set. Clearing it before the
            // dismissal keeps a finished ceremony from being reported as cancelled.
            m_sheet->onCancel = nullptr;
            Sheet::dismiss(m_sheet);
        }
        // A second close finds null and does nothing, so the destructor may follow an explicit
        // close.
        m_sheet = nullptr;
    }

private:
    QPointer<SecurityKeySheet> m_sheet;
};

} // namespace

SecurityKeySheet::SecurityKeySheet(bool registering, QWidget* parent)
    : QWidget(parent)
    , m_registering(registering)
{
    setObjectName(u"securityKeySheet"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    auto* bar = new QHBoxLayout;
    m_cancelButton = new BarButton(tr("Cancel"), BarButton::Role::cancel, [this] { cancel(); }, this);
    m_cancelButton->setObjectName(u"cancelButton"_s);
    bar->addWidget(m_cancelButton);
    bar->addStretch();
    m_continueButton = new BarButton(tr("Continue"), [this] { submitPin(); }, this);
    m_continueButton->setObjectName(u"continueButton"_s);
    bar->addWidget(m_continueButton);
    column->addLayout(bar);
    column->addStretch();

    auto* symbol = new QLabel(this);
    symbol->setPixmap(symbolIcon(u"person.badge.key.fill"_s, BrandTheme::accent()).pixmap(44, 44));
    symbol->setAlignment(Qt::AlignHCenter);
    column->addWidget(symbol);

    // Title and detail start empty; the stage update at the end of the constructor fills them.
    m_title = m_labels.label({}, ui::font(ui::TextStyle::title3, QFont::DemiBold), ui::Tints::primary(), this);
    m_title->setObjectName(u"stageTitle"_s);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_detail = m_labels.label({}, ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), this);
    m_detail->setObjectName(u"stageDetail"_s);
    m_detail->setAlignment(Qt::AlignHCenter);
    m_detail->setWordWrap(true);
    column->addWidget(m_detail);

    m_pinField = new QLineEdit(this);
    m_pinField->setObjectName(u"pinField"_s);
    m_pinField->setEchoMode(QLineEdit::Password);
    m_pinField->setPlaceholderText(tr("PIN"));
    m_pinField->setMaximumWidth(260);
    m_pinField->setAccessibleName(tr("Security key PIN"));
    connect(m_pinField, &QLineEdit::returnPressed, this, &SecurityKeySheet::submitPin);
    // Typing has to go through the stage update, because Continue is enabled by whether the field
    // holds text.
    connect(m_pinField, &QLineEdit::textChanged, this, [this] { updateStage(); });
    column->addWidget(m_pinField, 0, Qt::AlignHCenter);
    column->addStretch();

    ui::followAppearance(this, [this] { restyle(); });
    updateStage();
}

void SecurityKeySheet::restyle()
{
    m_labels.restyle();
}

void SecurityKeySheet::updateStage()
{
    switch (m_stage) {
    case Stage::waiting:
        m_title->setText(tr("Insert and touch your security key"));
        m_detail->setText(m_registering ? tr("Wyvra saves a passkey on your security key, so you can sign in with it next time.")
                                        : tr("Use the security key that holds your Wyvra passkey."));
        break;
    case Stage::pin:
        m_title->setText(tr("Enter your security key's PIN"));
        m_detail->setText(tr("Your key asks for its PIN before it uses a passkey."));
        break;
    case Stage::touch:
        m_title->setText(tr("Touch your security key"));
        m_detail->setText(tr("Touch the key's button or sensor when it blinks."));
        break;
    }
    m_pinField->setVisible(m_stage == Stage::pin);
    m_continueButton->setVisible(m_stage == Stage::pin);
    // In the PIN stage an empty field leaves the button disabled, and the first character enables
    // it.
    m_continueButton->setEnabled(m_stage == Stage::pin && !m_pinField->text().isEmpty());
}

void SecurityKeySheet::showWaiting()
{
    m_stage = Stage::waiting;
    updateStage();
}

void SecurityKeySheet::showTouch()
{
    m_stage = Stage::touch;
    updateStage();
}

void SecurityKeySheet::askForPin(std::function<void(std::optional<QString>)> answer)
{
    m_pinAnswer = std::move(answer);
    m_stage = Stage::pin;
    // Clearing a field that is already empty emits no change signal, so the update below is called
    // explicitly. It also makes the field visible before it is given the focus.
    m_pinField->clear();
    updateStage();
    m_pinField->setFocus();
}

void SecurityKeySheet::submitPin()
{
    // Return in the field comes here without passing the Continue button, so the empty check is
    // needed here as well.
    if (m_stage != Stage::pin || m_pinField->text().isEmpty())
        return;
    // The PIN is copied before the field is cleared, so it does not stay in the widget after it is
    // handed over.
    const QString pin = m_pinField->text();
    m_pinField->clear();
    m_stage = Stage::touch;
    updateStage();
    // The callback is taken out before it is called, so it runs once. The answer may lead straight
    // to another PIN request, whose new callback and stage then stay in place because nothing is
    // written after the call.
    if (auto answer = std::exchange(m_pinAnswer, nullptr))
        answer(pin);
}

void SecurityKeySheet::cancel()
{
    // A waiting PIN request is released first, then the ceremony is told. Outside the PIN stage
    // there is no callback and just the second step happens.
    if (auto answer = std::exchange(m_pinAnswer, nullptr))
        answer(std::nullopt);
    if (onCancel)
        onCancel();
}

void SecurityKeySheet::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // No handler means the prompt is closing the sheet itself, and then hiding it is not a cancel.
    if (onCancel)
        cancel();
}

std::unique_ptr<SecurityKeyPrompt> SecurityKeySheet::prompt(bool registering)
{
    // The sheet is presented as soon as the prompt is built, and destroying the returned prompt
    // dismisses it, so the caller must keep it for as long as the ceremony runs.
    return std::make_unique<SheetPrompt>(registering);
}

} // namespace wyvra
