/*
 * Offers the ways a user can prove their identity and hands the resulting step-up token, or
 * nothing on cancel, to the finish callback. rebuild() lays the whole page out from the members,
 * while typing a code updates the widgets in place. A chosen method goes through run(), which
 * marks the sheet busy, awaits PasskeyService, applies the outcome and rebuilds; tokens leave
 * through deliver(). The phone code takes two requests: sendCode() reveals the field, then
 * confirmCode() exchanges the digits for a token. Once m_closed is set, deliver() drops whatever
 * arrives.
 */
#include "Wyvra/passkeys/PasskeyStepUpSheet.h"

#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Typed codes are cut at codeLimit digits, and Confirm needs codeMinimum: "123" leaves it
// disabled, "1234" enables it.
constexpr qsizetype codeLimit = 8;
constexpr qsizetype codeMinimum = 4;

} // namespace

// An empty list becomes the single entry sign_in_again, so the page still tells the user a way
// forward. m_cancelButton and m_sections must be set before rebuild() runs, since it dereferences
// both.
PasskeyStepUpSheet::PasskeyStepUpSheet(QList<QString> methods, Finish onFinish, QWidget* parent)
    : QWidget(parent)
    , m_methods(methods.isEmpty() ? QList<QString>{u"sign_in_again"_s} : std::move(methods))
    , m_onFinish(std::move(onFinish))
{
    setObjectName(u"passkeyStepUpSheet"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 0, 10, 0);
    auto* cancelButton = new BarButton(tr("Cancel"), BarButton::Role::cancel, [this] { cancel(); }, this);
    cancelButton->setObjectName(u"cancelButton"_s);
    m_cancelButton = cancelButton;
    bar->addWidget(cancelButton);
    bar->addStretch();
    QLabel* title = m_frameLabels.label(tr("Confirm it's you"), ui::font(ui::TextStyle::headline), ui::Tints::primary(), this);
    bar->addWidget(title);
    bar->addStretch();
    // As wide as the Cancel button, so the two stretches centre the title on the bar rather than
    // in the space beside the button.
    bar->addSpacing(cancelButton->sizeHint().width());
    column->addLayout(bar);

    QVBoxLayout* page = nullptr;
    column->addWidget(ui::scrollingPage(this, page, tr("Confirm it's you")), 1);
    m_sections = page;

    ui::followAppearance(this, [this] { restyle(); });
    rebuild();
}

PasskeyStepUpSheet::~PasskeyStepUpSheet() = default;

// The title bar outlives a rebuild, so its labels are kept in m_frameLabels and restyled here; the
// page's labels are simply made anew.
void PasskeyStepUpSheet::restyle()
{
    m_frameLabels.restyle();
    rebuild();
}

// Keeps up to codeLimit digits and drops everything else, so "12-3 4" gives "1234". It walks code
// points, not UTF-16 units, because some scripts have their digits outside the basic plane.
QString PasskeyStepUpSheet::cleanedCode(const QString& typed)
{
    QString digits;
    for (const char32_t codePoint : typed.toUcs4()) {
        if (!QChar::isNumber(codePoint))
            continue;
        // Digits of every script become the ASCII digits the backend checks against.
        const int value = QChar::digitValue(codePoint);
        // isNumber() also accepts characters such as "½", which have no digit value and give -1.
        if (value < 0)
            continue;
        digits += QChar(u'0' + value);
        if (digits.size() == codeLimit)
            break;
    }
    return digits;
}

void PasskeyStepUpSheet::rebuild()
{
    // The old sections go; the page is laid out again from the state.
    ui::clearLayout(m_sections);
    // The labels and the field belonged to the sections just cleared, so both references are
    // dropped before anything can use them.
    m_labels = ui::Tints{};
    m_codeField = nullptr;
    QWidget* host = m_sections->parentWidget();
    m_cancelButton->setEnabled(!m_isWorking);

    const auto methodButton = [&](const QString& name, const QString& title, const QString& symbol, auto action) {
        ui::ContentButton* button = ui::rowButton(title, symbol, false, host);
        button->setObjectName(name);
        button->setEnabled(!m_isWorking);
        button->setBusy(m_isWorking);
        connect(button, &QAbstractButton::clicked, this, action);
        return button;
    };

    ui::GroupedCard* methods = ui::addSection(
        m_sections, tr("Wyvra asks for this before adding or removing a passkey on an account you signed in to a while ago."), m_labels, host);
    if (m_methods.contains(u"passkey"_s))
        methods->layout()->addWidget(methodButton(u"passkeyMethod"_s, tr("Use %1").arg(PasskeyService::deviceUnlockName()),
                                                  u"person.badge.key"_s, &PasskeyStepUpSheet::usePasskey));
    if (m_methods.contains(u"google"_s))
        methods->layout()->addWidget(methodButton(u"googleMethod"_s, tr("Confirm with Google"), u"g.circle"_s,
                                                  &PasskeyStepUpSheet::confirmWithGoogle));
    if (m_methods.contains(u"otp"_s))
        methods->layout()->addWidget(methodButton(u"codeMethod"_s, m_codeSent ? tr("Send a new code") : tr("Send a code to my phone"),
                                                  u"message"_s, &PasskeyStepUpSheet::sendCode));
    // With sign_in_again alone no button was added, and the card would be empty.
    methods->setVisible(methods->layout()->count() > 0);

    if (m_codeSent) {
        ui::GroupedCard* codeCard = ui::addSection(m_sections, tr("Enter the code we just sent to the phone number on your account."), m_labels, host);
        m_codeField = new QLineEdit(host);
        m_codeField->setObjectName(u"codeField"_s);
        m_codeField->setPlaceholderText(tr("Code"));
        m_codeField->setInputMethodHints(Qt::ImhDigitsOnly);
        m_codeField->setFrame(false);
        m_codeField->setFont(ui::font(ui::TextStyle::body));
        // The field is new after each rebuild, so the digits are put back from m_code; a code that
        // was refused stays there to be corrected.
        m_codeField->setText(m_code);
        m_codeField->setMinimumHeight(40);
        // textEdited reports the user's edits and not setText(), so setCode() can rewrite the
        // field without calling itself.
        connect(m_codeField, &QLineEdit::textEdited, this, &PasskeyStepUpSheet::setCode);
        connect(m_codeField, &QLineEdit::returnPressed, this, &PasskeyStepUpSheet::confirmCode);
        codeCard->layout()->addWidget(m_codeField);
        ui::ContentButton* confirm = methodButton(u"confirmCode"_s, tr("Confirm"), u"checkmark.circle"_s, &PasskeyStepUpSheet::confirmCode);
        // Replaces the state methodButton() gave it, as this button also depends on the length of
        // the code.
        confirm->setEnabled(!m_isWorking && m_code.size() >= codeMinimum);
        codeCard->layout()->addWidget(confirm);
    }

    if (m_methods.contains(u"sign_in_again"_s)) {
        ui::GroupedCard* again = ui::addSection(m_sections, std::nullopt, m_labels, host);
        QLabel* text = m_labels.label(tr("Or sign out and sign in again, then make the change within 15 minutes."),
                                    ui::font(ui::TextStyle::footnote), ui::Tints::secondary(), host);
        text->setObjectName(u"signInAgain"_s);
        text->setWordWrap(true);
        text->setContentsMargins(0, 10, 0, 10);
        again->layout()->addWidget(text);
    }

    if (m_errorText) {
        ui::GroupedCard* error = ui::addSection(m_sections, std::nullopt, m_labels, host);
        auto* text = new QLabel(*m_errorText, host);
        text->setObjectName(u"errorText"_s);
        text->setWordWrap(true);
        text->setFont(ui::font(ui::TextStyle::footnote));
        text->setContentsMargins(0, 10, 0, 10);
        // This label is not registered in m_labels; it follows an appearance change because
        // restyle() rebuilds it with the current red.
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, ui::SystemColors::current().red);
        text->setPalette(palette);
        error->layout()->addWidget(text);
    }
    m_sections->addStretch();
    m_labels.restyle();
    if (m_codeField && m_codeField->isVisibleTo(this))
        m_codeField->setFocus();
    Q_EMIT stateChanged();
}

// Runs one request: task starts it, and apply receives its outcome on the sheet. The earlier error
// is cleared and the buttons are disabled first. Callers check m_isWorking beforehand, so requests
// do not overlap.
template <typename Task, typename Apply>
void PasskeyStepUpSheet::run(Task task, Apply apply)
{
    m_isWorking = true;
    m_errorText.reset();
    rebuild();
    QPointer<PasskeyStepUpSheet> self(this);
    QCoro::connect(task(), this, [self, apply](auto outcome) {
        if (!self)
            return;
        self->m_isWorking = false;
        apply(outcome);
        // apply may have called m_onFinish, whose owner may delete the sheet, so the pointer is
        // checked a second time.
        if (self)
            self->rebuild();
    });
}

// Takes a token on success, a sentence on failure, and neither when the user cancelled; in that
// last case the page returns to its idle state without an error.
void PasskeyStepUpSheet::deliver(const std::optional<QString>& token, const std::optional<QString>& failure)
{
    if (m_closed)
        return;
    if (token) {
        if (m_onFinish)
            m_onFinish(token);
        return;
    }
    if (failure)
        m_errorText = failure;
}

void PasskeyStepUpSheet::usePasskey()
{
    if (m_isWorking)
        return;
    run([] { return PasskeyService::shared().stepUpWithPasskey(); }, [this](const PasskeyOutcome<QString>& outcome) {
        deliver(outcome.isDone() ? std::optional(outcome.value()) : std::nullopt,
                outcome.isFailed() ? std::optional(outcome.sentence()) : std::nullopt);
    });
}

void PasskeyStepUpSheet::confirmWithGoogle()
{
    if (m_isWorking)
        return;
    run([] { return PasskeyService::shared().stepUpWithProvider(u"google"_s); }, [this](const PasskeyOutcome<QString>& outcome) {
        deliver(outcome.isDone() ? std::optional(outcome.value()) : std::nullopt,
                outcome.isFailed() ? std::optional(outcome.sentence()) : std::nullopt);
    });
}

// Yields no token, so it changes the state itself instead of using deliver(). Success empties the
// field for the new code; a failed resend leaves the field and its digits as they were.
void PasskeyStepUpSheet::sendCode()
{
    if (m_isWorking)
        return;
    run([] { return PasskeyService::shared().requestStepUpCode(); }, [this](const PasskeyOutcome<Nothing>& outcome) {
        if (outcome.isDone()) {
            m_codeSent = true;
            m_code.clear();
        } else if (outcome.isFailed()) {
            m_errorText = outcome.sentence();
        }
    });
}

// Adjusts the field and button in place, because a rebuild would replace the field while the user
// is typing in it.
void PasskeyStepUpSheet::setCode(const QString& typed)
{
    const QString cleaned = cleanedCode(typed);
    m_code = cleaned;
    if (m_codeField && m_codeField->text() != cleaned)
        m_codeField->setText(cleaned);
    if (auto* confirm = findChild<ui::ContentButton*>(u"confirmCode"_s))
        confirm->setEnabled(!m_isWorking && m_code.size() >= codeMinimum);
    Q_EMIT stateChanged();
}

// The Return key also leads here, even when the button is disabled, so the length is checked
// again.
void PasskeyStepUpSheet::confirmCode()
{
    if (m_isWorking || m_code.size() < codeMinimum)
        return;
    // The field stays editable during the request, so the request holds its own copy of the
    // digits.
    const QString code = m_code;
    run([code] { return PasskeyService::shared().verifyStepUpCode(code); }, [this](const PasskeyOutcome<QString>& outcome) {
        deliver(outcome.isDone() ? std::optional(outcome.value()) : std::nullopt,
                outcome.isFailed() ? std::optional(outcome.sentence()) : std::nullopt);
    });
}

// Puts the sheet into a given state without sending a request; the code passes through the same
// cleaning as typed text.
void PasskeyStepUpSheet::setStateForPicture(bool codeSent, const QString& code, std::optional<QString> error)
{
    m_codeSent = codeSent;
    m_code = cleanedCode(code);
    m_errorText = std::move(error);
    rebuild();
}

void PasskeyStepUpSheet::cancel()
{
    if (m_isWorking || m_closed)
        return;
    // Set before the callback, so that a second cancel() arriving from inside it does nothing.
    m_closed = true;
    if (m_onFinish)
        m_onFinish(std::nullopt);
}

// Hiding just an enclosing widget while the window stays up does not close the sheet; the window
// itself must be hidden.
void PasskeyStepUpSheet::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Gone for whatever reason: a proof that ends later is not delivered.
    if (!isVisible() && window()->isHidden())
        m_closed = true;
}

} // namespace wyvra
