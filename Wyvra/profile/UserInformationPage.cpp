/*
 * Builds the form where users describe themselves and moves that data between the widgets,
 * m_information and the backend. m_information is the copy in the middle: takeFields() reads the
 * widgets into it, refresh() writes it and the save state back out, and m_filling keeps the second
 * from setting off the first. Showing the page starts a load, which applies a successful answer
 * and refreshes. The button starts a save, which posts the body and then reloads the form values.
 * The network steps are coroutines, so they check a QPointer after a wait before touching members
 * again.
 */
#include "Wyvra/profile/UserInformationPage.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"
#include "Wyvra/profile/ProfileFilesSection.h"
#include "Wyvra/profile/ProfileRequests.h"
#include "Wyvra/profile/ProfileValuesModel.h"
#include "Wyvra/profile/ProfileValuesSection.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QComboBox>
#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra {

UserInformationPage::UserInformationPage(QWidget* parent)
    : ui::GroupedPage(parent)
    , m_formValues(new ProfileValuesModel(this))
{
    setObjectName(u"userInformationPage"_s);
    setWindowTitle(tr("User Information"));
    // The device copy of the tone fills the picker before any answer arrives; an unset one becomes
    // empty, which selects the default entry.
    m_information.writingTone = WyvraDataService::aiWritingTone().value_or(QString());
    // build() hands m_formValues to two sections, so that must exist first; the restyling and
    // refresh() below need the widgets made here.
    build();
    ui::followAppearance(this, [this] {
        restyleList();
        m_tints.restyle();
        const auto& colors = ui::SystemColors::current();
        QList<QWidget*> edits{m_interests, m_hobbies};
        // The search is recursive, so any line edits inside the files and values sections get the
        // same palette.
        for (QLineEdit* line : content()->findChildren<QLineEdit*>())
            edits << line;
        for (QWidget* edit : std::as_const(edits)) {
            QPalette palette = edit->palette();
            palette.setColor(QPalette::Base, Qt::transparent);
            palette.setColor(QPalette::Text, colors.label);
            palette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.secondaryGroupedBackground));
            edit->setPalette(palette);
        }
        // The error footer's red and the button's look come from the current colours, so they are
        // set anew as well.
        refresh();
    });
    refresh();
}

QLineEdit* UserInformationPage::textRow(ui::GroupedSection* section, const QString& name, const QString& label, const QString& placeholder)
{
    auto* row = new QWidget(section);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(m_tints.label(label, ui::font(ui::TextStyle::body), ui::Tints::primary(), row));
    auto* edit = new QLineEdit(row);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setFont(ui::font(ui::TextStyle::body));
    // textEdited fires for the user's typing but not for setText(), so refresh() can fill the
    // field without coming back here.
    connect(edit, &QLineEdit::textEdited, this, &UserInformationPage::takeFields);
    line->addWidget(edit, 1);
    section->addRow(row);
    return edit;
}

QComboBox* UserInformationPage::picker(ui::GroupedSection* section, const QString& name, const QString& label,
                                       const QString& emptyTitle, const QStringList& options)
{
    auto* row = new QWidget(section);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(m_tints.label(label, ui::font(ui::TextStyle::body), ui::Tints::primary(), row), 1);
    auto* box = new QComboBox(row);
    box->setObjectName(name);
    // The first entry carries an empty value: choosing it clears the field, and an empty field
    // selects it again.
    box->addItem(emptyTitle, QString());
    // Only the shown title is translated. The untranslated option is the item's data, so the
    // stored value is the same in every interface language.
    for (const QString& option : options)
        box->addItem(QCoreApplication::translate("UserInformationPage", option.toUtf8().constData()), option);
    // activated reports the user's choices only; the setCurrentIndex() calls in refresh() do not
    // emit it.
    connect(box, &QComboBox::activated, this, &UserInformationPage::takeFields);
    line->addWidget(box);
    section->addRow(row);
    return box;
}

void UserInformationPage::build()
{
    auto* work = addSection(tr("Work"));
    m_occupation = textRow(work, u"occupationField"_s, tr("Occupation"), tr("e.g. Product Designer"));
    m_organisation = textRow(work, u"organisationField"_s, tr("Organisation"), tr("e.g. Acme Inc."));
    m_location = textRow(work, u"locationField"_s, tr("Location"), tr("e.g. Mumbai, India"));
    m_education = textRow(work, u"educationField"_s, tr("Education"), tr("e.g. B.Tech Computer Science"));

    auto* online = addSection(tr("Online Presence"));
    m_website = textRow(online, u"websiteField"_s, tr("Website"), u"https://example.com"_s);
    m_twitter = textRow(online, u"twitterField"_s, tr("Twitter / X"), tr("@handle"));
    m_linkedIn = textRow(online, u"linkedInField"_s, tr("LinkedIn"), u"https://linkedin.com/in/…"_s);

    auto* interests = addSection(tr("Interests & Hobbies"));
    interests->setFooter(tr("Separate items with commas — e.g. Photography, Travel, Music"));
    const auto listRow = [this, interests](const QString& name, const QString& caption, const QString& placeholder) {
        auto* row = new QWidget(interests);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(m_tints.label(caption, ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), row));
        auto* edit = new QPlainTextEdit(row);
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        edit->setFrameShape(QFrame::NoFrame);
        edit->setFont(ui::font(ui::TextStyle::body));
        edit->setTabChangesFocus(true);
        edit->viewport()->setAutoFillBackground(false);
        edit->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
        // The box is between two and four lines high, plus 10 pixels: a line spacing of 20 gives
        // 50 to 90. Longer text scrolls.
        const int line = edit->fontMetrics().lineSpacing();
        edit->setMinimumHeight(line * 2 + 10);
        edit->setMaximumHeight(line * 4 + 10);
        // QPlainTextEdit has no signal for user edits alone: textChanged also fires for the
        // setPlainText() in refresh(), so the flag has to tell the two apart.
        connect(edit, &QPlainTextEdit::textChanged, this, [this] {
            if (!m_filling)
                takeFields();
        });
        column->addWidget(edit);
        interests->addRow(row);
        return edit;
    };
    m_interests = listRow(u"interestsField"_s, tr("Interests"), tr("Photography, Travel, Tech…"));
    m_hobbies = listRow(u"hobbiesField"_s, tr("Hobbies"), tr("Reading, Cooking, Guitar…"));

    auto* personal = addSection(tr("Personal"));
    m_relationship = picker(personal, u"relationshipPicker"_s, tr("Relationship Status"), tr("Prefer not to say"),
                            UserInformation::relationshipOptions());
    m_language = picker(personal, u"languagePicker"_s, tr("Preferred Language"), tr("Not specified"), UserInformation::languageOptions());

    // The callback lets the files section have the form values loaded again without knowing their
    // model.
    m_files = new ProfileFilesSection([this] { m_formValues->load(); }, content());
    addSection(m_files);
    m_values = new ProfileValuesSection(m_formValues, content());
    addSection(m_values);

    auto* style = addSection(tr("AI Writing Style"));
    style->setFooter(tr("How Wyvra AI should sound when it writes for you. Used only while Share Information is on."));
    m_tone = picker(style, u"tonePicker"_s, tr("Tone"), tr("Match my input (default)"), UserInformation::toneOptions());

    m_saveSection = addSection();
    m_saveButton = new ui::ContentButton(content());
    m_saveButton->setObjectName(u"saveInformationButton"_s);
    m_saveButton->setCursor(Qt::PointingHandCursor);
    // The look is a function rather than a fixed value, so the foreground can follow the enabled
    // state and the current colours.
    m_saveButton->setLook([this] {
        ui::ContentButton::Look look;
        look.foreground = m_saveButton->isEnabled() ? BrandTheme::accent() : ui::SystemColors::current().tertiaryLabel;
        look.font = ui::font(ui::TextStyle::body, QFont::DemiBold);
        look.paddingV = 12;
        look.glyphSize = 16;
        look.expanding = true;
        return look;
    });
    connect(m_saveButton, &QAbstractButton::clicked, this, [this] { saveInformation(); });
    m_saveSection->addRow(m_saveButton, true);
}

// Copies every widget into m_information as typed, without trimming or checking, then announces
// the change.
void UserInformationPage::takeFields()
{
    // While refresh() is part way through, later widgets still hold old values. Filling the
    // interests would otherwise copy the old hobbies text over the new one before it was shown.
    if (m_filling)
        return;
    m_information.occupation = m_occupation->text();
    m_information.organisation = m_organisation->text();
    m_information.location = m_location->text();
    m_information.education = m_education->text();
    m_information.websiteUrl = m_website->text();
    m_information.twitterHandle = m_twitter->text();
    m_information.linkedInUrl = m_linkedIn->text();
    m_information.interestsText = m_interests->toPlainText();
    m_information.hobbiesText = m_hobbies->toPlainText();
    // A value from the backend outside the options stays as it was until another is chosen.
    if (m_relationship->currentIndex() >= 0)
        m_information.relationshipStatus = m_relationship->currentData().toString();
    if (m_language->currentIndex() >= 0)
        m_information.languagePreference = m_language->currentData().toString();
    if (m_tone->currentIndex() >= 0)
        m_information.writingTone = m_tone->currentData().toString();
    Q_EMIT stateChanged();
}

// Replaces all the fields at once and shows them; nothing is sent or stored on the device.
void UserInformationPage::setInformation(UserInformation information)
{
    m_information = std::move(information);
    refresh();
}

void UserInformationPage::refresh()
{
    m_filling = true;
    // setText() moves the cursor to the end and drops the undo history, so a field that already
    // matches is left alone. This matters because refresh() also runs for mere changes of save
    // state or appearance. The two text boxes below are compared for the same reason.
    const auto fill = [](QLineEdit* edit, const QString& text) {
        if (edit->text() != text)
            edit->setText(text);
    };
    fill(m_occupation, m_information.occupation);
    fill(m_organisation, m_information.organisation);
    fill(m_location, m_information.location);
    fill(m_education, m_information.education);
    fill(m_website, m_information.websiteUrl);
    fill(m_twitter, m_information.twitterHandle);
    fill(m_linkedIn, m_information.linkedInUrl);
    if (m_interests->toPlainText() != m_information.interestsText)
        m_interests->setPlainText(m_information.interestsText);
    if (m_hobbies->toPlainText() != m_information.hobbiesText)
        m_hobbies->setPlainText(m_information.hobbiesText);
    // findData() gives -1 for a value that is not among the options. The picker then shows no
    // choice, and takeFields() skips it because its index is below zero.
    m_relationship->setCurrentIndex(m_relationship->findData(m_information.relationshipStatus));
    m_language->setCurrentIndex(m_language->findData(m_information.languagePreference));
    m_tone->setCurrentIndex(m_tone->findData(m_information.writingTone));
    m_filling = false;

    m_saveButton->setEnabled(!m_isSaving);
    m_saveButton->setSymbol(m_saveFlash ? u"checkmark"_s : u"checkmark.circle.fill"_s);
    // The flash is tested first because both flags are true after a successful save: the button
    // reads "Saved!" while it is still disabled.
    m_saveButton->setText(m_saveFlash ? tr("Saved!") : m_isSaving ? tr("Saving…") : tr("Save Information"));
    m_saveButton->update();
    m_saveSection->setFooter(m_saveError.value_or(QString()));
    if (m_saveSection->footer())
        ui::setTextColor(m_saveSection->footer(), ui::SystemColors::current().red);
    Q_EMIT stateChanged();
}

// Puts the page into a given save state without sending a request.
void UserInformationPage::setStateForPicture(bool saving, bool flash, std::optional<QString> error)
{
    m_isSaving = saving;
    m_saveFlash = flash;
    m_saveError = std::move(error);
    refresh();
}

void UserInformationPage::showEvent(QShowEvent* event)
{
    ui::GroupedPage::showEvent(event);
    // The returned task is dropped on purpose: a QCoro task starts when called and runs on without
    // its handle.
    if (!m_appearsQuietly)
        appear();
}

QCoro::Task<void> UserInformationPage::appear()
{
    // The page may be destroyed while the coroutine is suspended, which leaves this dangling; the
    // QPointer turns null and ends the work. The form values are requested only once the
    // information load has finished.
    QPointer<UserInformationPage> self(this);
    auto loading = loadInformation();
    co_await std::move(loading);
    if (!self)
        co_return;
    auto reloading = m_formValues->load();
    co_await std::move(reloading);
}

QCoro::Task<void> UserInformationPage::loadInformation()
{
    std::optional<platform::UrlRequest> request = ProfileRequests::make(u"/api/v1/user/information"_s, "GET");
    // Without a request the fields keep what they show, and no error appears.
    if (!request)
        co_return;
    QPointer<UserInformationPage> self(this);
    m_isLoading = true;
    auto sending = ProfileRequests::send(std::move(*request));
    const std::optional<platform::UrlDataResult> answer = co_await std::move(sending);
    if (!self)
        co_return;
    // Only a 2xx answer is applied: an error object would empty the fields.
    if (answer && answer->response.isSuccess()) {
        // A successful answer whose body gives no object also leaves the fields as they were.
        if (const std::optional<json::Value> object = ProfileRequests::object(answer->body)) {
            m_information.apply(*object);
            refresh();
        }
    }
    m_isLoading = false;
}

QCoro::Task<void> UserInformationPage::saveInformation()
{
    // m_isSaving stays set until the flash ends, so a second call is ignored during the request,
    // the reload and the 1.5 seconds after them.
    if (m_isSaving)
        co_return;
    QPointer<UserInformationPage> self(this);
    takeFields();
    m_isSaving = true;
    m_saveError.reset();
    // The tone is stored on the device before the request, so it stays chosen even if the save
    // fails. An empty tone, the default entry, is stored as no value.
    WyvraDataService::setAIWritingTone(m_information.writingTone.isEmpty() ? std::nullopt : std::optional(m_information.writingTone));
    refresh();
    // The body is fixed before the first wait: edits made while the request is under way are not
    // part of this save.
    const json::Value body = m_information.body();
    // A trial request without the body separates the two failures: if this one cannot be made, the
    // user is asked to sign in; if only the next one fails, the body is the cause.
    if (!ProfileRequests::make(u"/api/v1/user/information"_s, "POST")) {
        m_saveError = tr("Please sign in to save your information.");
        m_isSaving = false;
        refresh();
        co_return;
    }
    std::optional<platform::UrlRequest> request = ProfileRequests::make(u"/api/v1/user/information"_s, "POST", body);
    if (!request) {
        m_saveError = tr("Couldn't prepare your information. Please try again.");
        m_isSaving = false;
        refresh();
        co_return;
    }
    auto sending = ProfileRequests::send(std::move(*request));
    const std::optional<platform::UrlDataResult> answer = co_await std::move(sending);
    if (!self)
        co_return;
    // No answer and a refusal by the backend end alike: the typed values stay, the error goes to
    // the footer and the button is enabled again.
    if (!answer || !answer->response.isSuccess()) {
        m_saveError = tr("Couldn't save. Check your connection and try again.");
        m_isSaving = false;
        refresh();
        co_return;
    }
    // This and the reload below wait for a successful answer, so that they ask for data after the
    // new information has been accepted.
    CloudAIService::fetchKeyboardProfile();
    auto reloading = m_formValues->load();
    co_await std::move(reloading);
    if (!self)
        co_return;
    m_saveFlash = true;
    refresh();
    auto pausing = QCoro::sleepFor(std::chrono::milliseconds(1500));
    co_await std::move(pausing);
    if (!self)
        co_return;
    // Both flags drop together, so the button goes straight from "Saved!" to its enabled normal
    // state.
    m_saveFlash = false;
    m_isSaving = false;
    refresh();
}

} // namespace wyvra
