/*
 * Shows a form that posts a name, a contact and a message as JSON, then swaps itself for a
 * thank-you page. Each edit of a field runs refresh(), which derives the placeholder, the send
 * button and the hint or error line from the fields together with m_isSubmitting and m_errorText.
 * submit() sets those two members and starts a coroutine that may outlive the page, which writes
 * the outcome back through a guarded pointer. m_isSubmitting holds off a second request while one
 * is running. Code that changes either member has to call refresh() afterwards, or the widgets
 * keep showing the old state.
 */
#include "Wyvra/settings/FeedbackPage.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/network/Hosts.h"
#include "platform/text/Characters.h"

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The space category takes in the no-break space as well as the ordinary one. Line feeds belong to
// another category, which is why they survive trimming.
bool isTrimmedAway(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QLineEdit* fieldFor(const QString& placeholder, const QString& name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAlignment(Qt::AlignRight);
    field->setFrame(false);
    field->setFont(ui::font(ui::TextStyle::body));
    field->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
    return field;
}

// The field moves from the parent it was built with into the row, and its stretch of 1 gives it
// the width the label leaves. The appearance callback in the constructor finds the titles by the
// object name "fieldLabel", so the two places must use the same name.
QWidget* labelledRow(const QString& label, QLineEdit* field, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = ui::makeLabel(label, ui::font(ui::TextStyle::body), ui::SystemColors::current().label, row);
    title->setObjectName(u"fieldLabel"_s);
    layout->addWidget(title);
    field->setParent(row);
    layout->addWidget(field, 1);
    return row;
}

} // namespace

QString FeedbackPage::trimmed(const QString& text)
{
    // Two indexes close in from the ends. For a tab, a space, "Ann" and a space the size is 6,
    // start stops at 2 and end at 5, so sliced(2, 3) gives "Ann". In blank text start runs up to
    // end, the second loop does nothing and the slice is empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmedAway(text[start]))
        ++start;
    while (end > start && isTrimmedAway(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

FeedbackPage::FeedbackPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"feedbackPage"_s);
    m_stack = new QStackedLayout(this);

    m_form = new ui::GroupedPage(this);
    m_form->setObjectName(u"feedbackForm"_s);
    auto* about = m_form->addSection(tr("Tell us what you think"));
    m_name = fieldFor(tr("Your name"), u"nameField"_s, about);
    m_contact = fieldFor(tr("Email or phone number"), u"contactField"_s, about);
    about->addRow(labelledRow(tr("Name"), m_name, about));
    about->addRow(labelledRow(tr("Contact"), m_contact, about));
    about->setFooter(tr("Your feedback goes directly to the Wyvra team. We read every submission."));
    connect(m_name, &QLineEdit::returnPressed, m_contact, qOverload<>(&QWidget::setFocus));

    auto* messageSection = m_form->addSection(tr("Message"));
    auto* holder = new QWidget(messageSection);
    auto* stacked = new QStackedLayout(holder);
    // StackAll keeps both widgets visible on top of each other. The default mode would show either
    // the editor or its placeholder, never both.
    stacked->setStackingMode(QStackedLayout::StackAll);
    m_message = new QPlainTextEdit(holder);
    m_message->setObjectName(u"messageEditor"_s);
    m_message->setMinimumHeight(120);
    m_message->setFont(ui::font(ui::TextStyle::subheadline));
    m_message->setFrameShape(QFrame::NoFrame);
    m_message->viewport()->setAutoFillBackground(false);
    m_message->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    m_placeholder = ui::makeLabel(tr("e.g. The keyboard crashes when I click the AI button, or I'd love a dark theme…"),
                                  ui::font(ui::TextStyle::subheadline), {}, holder);
    m_placeholder->setObjectName(u"messagePlaceholder"_s);
    m_placeholder->setWordWrap(true);
    m_placeholder->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_placeholder->setContentsMargins(4, 8, 0, 0);
    // The label covers the editor, so without this a click on the empty message would land on the
    // label and not put the cursor in the editor.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    stacked->addWidget(m_message);
    stacked->addWidget(m_placeholder);
    // The stacked layout puts a later widget beneath the current one, so the label has to be
    // raised by hand to lie over the editor.
    m_placeholder->raise();
    messageSection->addRow(holder);
    messageSection->setFooter(tr("Describe the issue, feature request, or any feedback you have."));

    m_errorSection = m_form->addSection();
    m_errorSection->setObjectName(u"errorSection"_s);
    m_errorSection->setPlain(true);

    auto* sendSection = m_form->addSection();
    m_send = new ui::ContentButton(sendSection);
    m_send->setObjectName(u"sendFeedbackButton"_s);
    m_send->setSymbol(u"paperplane.fill"_s);
    // isEnabled() here is the page's own, since the lambda captures the page and not the button.
    // The accent colour therefore needs both an enabled page and a form that can be sent.
    m_send->setLook([this] {
        ui::ContentButton::Look look;
        look.foreground = isEnabled() && canSubmit() ? BrandTheme::accent() : ui::SystemColors::current().tertiaryLabel;
        look.font = ui::font(ui::TextStyle::body, QFont::DemiBold);
        look.expanding = true;
        look.paddingV = 12;
        return look;
    });
    connect(m_send, &QAbstractButton::clicked, this, &FeedbackPage::submit);
    sendSection->addRow(m_send);

    m_thanks = new QWidget(this);
    m_thanks->setObjectName(u"feedbackThanks"_s);
    m_thanks->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(m_thanks);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(28);
    column->addStretch(1);
    auto* seal = new ui::Canvas([](QPainter& p, const QRectF& box) {
        QColor halo = BrandTheme::accent();
        halo.setAlphaF(0.14);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(box);
        // Going back 23 from the centre, half of 46, centres the symbol in the halo.
        paintSymbol(p, QRectF(box.center() - QPointF(23, 23), QSizeF(46, 46)), u"checkmark.seal.fill", BrandTheme::accent());
    }, m_thanks);
    seal->setFixedSize(100, 100);
    column->addWidget(seal, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto* title = ui::makeLabel(tr("Thank you for your feedback!"), ui::font(ui::TextStyle::title2, QFont::Bold), {}, m_thanks);
    title->setObjectName(u"thanksTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    auto* line = ui::makeLabel(tr("Thanks for sharing your thoughts. Every response helps us make Wyvra better."),
                               ui::font(ui::TextStyle::subheadline), {}, m_thanks);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setContentsMargins(8, 0, 8, 0);
    texts->addWidget(title);
    texts->addWidget(line);
    column->addLayout(texts);
    column->addStretch(1);

    m_stack->addWidget(m_form);
    m_stack->addWidget(m_thanks);

    // Connected only now because refresh() touches the placeholder, the send button and the error
    // section, which must all exist before the first signal arrives.
    for (QLineEdit* field : {m_name, m_contact})
        connect(field, &QLineEdit::textChanged, this, &FeedbackPage::refresh);
    connect(m_message, &QPlainTextEdit::textChanged, this, &FeedbackPage::refresh);
    // The seal and the button's look ask BrandTheme for the accent, so a repaint is requested for
    // both. With the page as context the connection ends when the page does, and the captured
    // pointers are not used after that.
    connect(&BrandTheme::shared(), &BrandTheme::themeIDChanged, this, [this, seal] {
        seal->update();
        m_send->update();
    });
    // Colours are set on the widgets as values, so they have to be written again for a new
    // appearance. refresh() comes last because the hint or error line takes its colour there.
    ui::followAppearance(this, [this, title, line, seal] {
        const auto& colors = ui::SystemColors::current();
        QPalette palette = m_thanks->palette();
        palette.setColor(QPalette::Window, colors.groupedBackground);
        m_thanks->setPalette(palette);
        ui::setTextColor(title, colors.label);
        ui::setTextColor(line, colors.secondaryLabel);
        ui::setTextColor(m_placeholder, colors.secondaryLabel);
        for (auto* label : findChildren<QLabel*>(u"fieldLabel"_s))
            ui::setTextColor(label, colors.label);
        // The fields sit on the card: its text colours, no background of their own.
        for (QWidget* field : std::initializer_list<QWidget*>{m_name, m_contact, m_message}) {
            QPalette palette = field->palette();
            palette.setColor(QPalette::Text, colors.label);
            palette.setColor(QPalette::PlaceholderText, colors.tertiaryLabel);
            field->setPalette(palette);
        }
        m_form->restyleList();
        seal->update();
        refresh();
    });
    refresh();
}

// The getters return the raw text. Checks and sending go through trimmed(), while prefill() and
// the placeholder look at the raw text.
QString FeedbackPage::name() const { return m_name->text(); }
QString FeedbackPage::contact() const { return m_contact->text(); }
QString FeedbackPage::message() const { return m_message->toPlainText(); }
// Setting text goes through the widgets, so their textChanged signals bring refresh() along and no
// setter needs to call it.
void FeedbackPage::setName(const QString& text) { m_name->setText(text); }
void FeedbackPage::setContact(const QString& text) { m_contact->setText(text); }
void FeedbackPage::setMessage(const QString& text) { m_message->setPlainText(text); }

// The message length is counted after trimming, so padding with spaces does not help: a count of 4
// is refused and 5 is enough. A running request makes this false whatever the fields hold.
bool FeedbackPage::canSubmit() const
{
    return !trimmed(name()).isEmpty() && !trimmed(contact()).isEmpty()
        && platform::characterCount(trimmed(message())) >= minimumMessageCharacters && !m_isSubmitting;
}

// Only presence is checked. A message below the minimum length gives nullopt too when name and
// contact are filled, and a blank message gives nullopt even when both are missing.
std::optional<QString> FeedbackPage::missingText() const
{
    if (trimmed(message()).isEmpty())
        return std::nullopt;
    const bool noName = trimmed(name()).isEmpty();
    const bool noContact = trimmed(contact()).isEmpty();
    if (noName && noContact)
        return tr("Add your name and an email or phone number to send.");
    if (noName)
        return tr("Add your name to send.");
    if (noContact)
        return tr("Add an email or phone number to send.");
    return std::nullopt;
}

void FeedbackPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After a successful send the form is no longer on view, so there is nothing to fill.
    if (!m_submitted)
        prefill();
}

void FeedbackPage::prefill()
{
    const auto& user = AuthService::shared().user();
    // Emptiness is tested on the raw text, so even a single typed space counts as the user's input
    // and is kept. A stored profile name goes before the account's display name.
    if (name().isEmpty()) {
        if (const auto stored = WyvraDataService::profileName())
            setName(*stored);
        else if (user && user->displayName && !user->displayName->isEmpty())
            setName(*user->displayName);
    }
    // The email is preferred and the phone number is used only when the account has no email.
    // Without a signed-in user the field is left as it is.
    if (contact().isEmpty() && user) {
        if (user->email)
            setContact(*user->email);
        else if (user->phone)
            setContact(*user->phone);
    }
}

void FeedbackPage::submit()
{
    const QString sentName = trimmed(name());
    const QString sentContact = trimmed(contact());
    const QString sentMessage = trimmed(message());
    // The conditions of canSubmit() are tested again because submit() is public and can be called
    // without the button. Testing the trimmed copies means that exactly the checked text is sent.
    if (sentName.isEmpty() || sentContact.isEmpty()
        || platform::characterCount(sentMessage) < minimumMessageCharacters || m_isSubmitting)
        return;
    // The flag must be set before refresh(), which reads it to disable the button and show it as
    // busy. Clearing the error removes the result of an earlier attempt.
    m_isSubmitting = true;
    m_errorText.reset();
    refresh();

    const QUrl url(platform::Hosts::backend().toString() + QLatin1StringView(contactPath));
    if (!url.isValid()) {
        // This early way out has to clear the flag itself, since no coroutine will run to do it.
        // Otherwise canSubmit() would stay false and the button busy.
        m_isSubmitting = false;
        m_errorText = tr("Couldn't build the request.");
        refresh();
        return;
    }
    platform::UrlRequest request(url);
    request.method = "POST";
    request.timeout = std::chrono::seconds(60);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    request.setHeader("Content-Type", "application/json");
    // The token is optional: without one the request goes out with no Authorization header.
    if (const auto token = KeychainService::authToken())
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    // The contact travels under the key "email" even when it is a phone number, and the topic is
    // the same for every submission.
    request.body = QJsonDocument(QJsonObject{{u"name"_s, sentName},
                                             {u"email"_s, sentContact},
                                             {u"topic"_s, u"other"_s},
                                             {u"message"_s, sentMessage}})
                       .toJson(QJsonDocument::Compact);

    // The task runs to its end even when the page has gone; it then touches nothing of it. Its
    // arguments are named objects: this compiler destroys a temporary passed to a coroutine twice.
    QPointer<FeedbackPage> self(this);
    // The lambda has no captures because it is a temporary that is gone after this statement,
    // while the coroutine may still be suspended. What the coroutine needs is passed as
    // parameters, which are copied into its own frame.
    [](QPointer<FeedbackPage> page, platform::UrlRequest request) -> QCoro::Task<void> {
        std::optional<QString> error;
        bool sent = false;
        try {
            const auto result = co_await BackendClient::send(std::move(request), false);
            if (result.response.isSuccess())
                sent = true;
            else if (result.response.statusCode == 429)
                error = tr("Too many submissions. Please try again later.");
            else
                error = tr("Couldn't send your feedback. Please try again.");
        } catch (...) {
            error = tr("Couldn't send your feedback. Please check your connection and try again.");
        }
        // Tracked before the page is checked, so a successful submission counts even if the page
        // has been closed in the meantime.
        if (sent)
            ActivityTracker::shared().track(u"feedback_submitted"_s, std::nullopt, {});
        // The page may have been destroyed during the co_await. No further suspension follows, so
        // it is tested here, before its members are touched.
        if (!page)
            co_return;
        page->m_isSubmitting = false;
        page->m_errorText = error;
        if (sent)
            page->showSubmitted();
        page->refresh();
    }(self, request);
}

void FeedbackPage::showSubmitted()
{
    // Nothing in this class resets the flag. It also stops showEvent() from prefilling the hidden
    // form.
    m_submitted = true;
    m_stack->setCurrentWidget(m_thanks);
}

// Recomputes everything from the current state, so it can be called at any time and as often as
// needed once the widgets exist.
void FeedbackPage::refresh()
{
    m_placeholder->setVisible(message().isEmpty());
    m_send->setEnabled(canSubmit());
    m_send->setBusy(m_isSubmitting);
    m_send->setText(m_isSubmitting ? tr("Sending…") : tr("Send Feedback"));
    m_send->update();
    // An error takes precedence over the hint. Typing does not remove it, because m_errorText is
    // reset only by the next submit() or replaced by its outcome.
    const std::optional<QString> missing = m_errorText ? std::nullopt : missingText();
    if (m_errorText || missing) {
        m_errorSection->setFooter(m_errorText ? *m_errorText : *missing);
        ui::setTextColor(m_errorSection->footer(),
                         m_errorText ? ui::SystemColors::current().red : ui::SystemColors::current().secondaryLabel);
        m_errorSection->footer()->setFont(ui::font(ui::TextStyle::caption));
    } else {
        m_errorSection->setFooter(QString());
    }
    m_errorSection->setVisible(m_errorText || missing);
    // Emitted on every call, whether or not anything changed. A slot that alters a field's text
    // will cause another refresh().
    Q_EMIT stateChanged();
}

} // namespace wyvra
