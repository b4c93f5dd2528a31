/*
 * Builds the profile page and runs its actions. m_form is the central state: an edit writes it and
 * calls refresh(), which copies the form and the page's busy and error members into the widgets
 * that build() made once. Showing the page starts appear(), which settles a pending picture change
 * and then loads the backend's details into the form; saving checks the form, writes the device
 * copies and then uploads. The network steps are coroutines, and those that use the page after a
 * co_await hold a QPointer and leave if the page is gone.
 */
#include "Wyvra/profile/ProfilePage.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/SharedFilesProfileImage.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/SignOutFlow.h"
#include "Wyvra/auth/SignedInDevicesView.h"
#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/passkeys/PasskeysView.h"
#include "Wyvra/profile/AccountExport.h"
#include "Wyvra/profile/ProfileSync.h"
#include "Wyvra/profile/UserInformationPage.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/text/Characters.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "platform/folders/DialogFolders.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The picture, or the theme's gradient with the initials, in a circle.
void paintAvatar(QPainter& p, const QRectF& box, const QImage& image, const QString& initials, qreal fontSize)
{
    // The picture covers the circle instead of fitting inside it: 400 by 200 pixels in a box of
    // 104 by 104 scale to 208 by 104, and centring cuts off 52 on the left and on the right.
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(box);
    if (!image.isNull()) {
        // The clip must not outlive the picture, since the caller goes on to draw a ring with the
        // same painter.
        p.save();
        p.setClipPath(circle);
        const QSizeF size = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
        p.restore();
        return;
    }
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, BrandTheme::accent());
    gradient.setColorAt(1, BrandTheme::deepAccent());
    p.fillPath(circle, gradient);
    QFont font = ui::font(ui::TextStyle::body, QFont::Bold);
    font.setPixelSize(int(fontSize));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, initials);
}

QString supportAddress()
{
    // An unset variable and a blank one both fall back to the built-in address.
    const QString configured = qEnvironmentVariable("WYVRA_SUPPORT_EMAIL").trimmed();
    return configured.isEmpty() ? u"support@wyvra.app"_s : configured;
}

ui::ContentButton* rowAction(const QString& name, bool destructive, QWidget* parent)
{
    auto* button = new ui::ContentButton(parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    // The look is a function, not a value, so the accent and the red are read from the current
    // theme whenever it is asked for; only the destructive flag is fixed here.
    button->setLook([destructive] {
        ui::ContentButton::Look look;
        look.foreground = destructive ? ui::SystemColors::current().red : BrandTheme::accent();
        look.font = ui::font(ui::TextStyle::body);
        look.paddingV = 11;
        look.glyphSize = 16;
        look.expanding = true;
        return look;
    });
    return button;
}

QLabel* redCaption(const QString& name, QWidget* parent)
{
    auto* label = ui::makeLabel({}, ui::font(ui::TextStyle::caption), ui::SystemColors::current().red, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Starts empty and hidden; refresh() shows it once its error has a value.
    label->hide();
    return label;
}

} // namespace

ProfilePage::ProfilePage(QWidget* parent)
    : ui::GroupedPage(parent)
    , m_form(ProfileForm::initial(AuthService::shared().user()))
{
    setObjectName(u"profilePage"_s);
    setWindowTitle(tr("Profile"));
    // Has to come first: the slots connected below and refresh() reach into the widgets made here.
    build();
    connect(&AuthService::shared(), &AuthService::userChanged, this, [this] {
        // Only the account is replaced and typed text stays. The lock rules, the initials and the
        // fallback texts read the account, so the widgets have to be brought up to date.
        m_form.account = AuthService::shared().user();
        refresh();
    });
    connect(&PasskeyService::shared(), &PasskeyService::changed, this, &ProfilePage::refresh);
    ui::followAppearance(this, [this] { restyle(); });
    refresh();
}

ProfilePage::~ProfilePage()
{
    // An export that is still open has left a file with account data; this hands it to
    // AccountExport::remove() before the page goes.
    closeExport();
}

QLineEdit* ProfilePage::field(const QString& name, const QString& placeholder)
{
    auto* edit = new QLineEdit(content());
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setFont(ui::font(ui::TextStyle::body));
    edit->setMinimumWidth(120);
    return edit;
}

QWidget* ProfilePage::identityRow(const QString& label, QWidget* control)
{
    auto* row = new QWidget(content());
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(12);
    line->addWidget(m_tints.label(label, ui::font(ui::TextStyle::body), ui::Tints::primary(), row));
    // A picker keeps its own width at the trailing edge; a field takes the rest of the row.
    if (qobject_cast<QComboBox*>(control)) {
        line->addStretch(1);
        line->addWidget(control);
    } else {
        line->addWidget(control, 1);
    }
    return row;
}

void ProfilePage::build()
{
    QWidget* list = content();

    // 1. The picture and its buttons.
    {
        auto* section = addSection();
        section->setPlain(true);
        auto* header = new QWidget(list);
        auto* column = new QVBoxLayout(header);
        column->setContentsMargins(0, 6, 0, 6);
        column->setSpacing(14);
        m_avatar = new ui::Canvas([this](QPainter& p, const QRectF& box) {
            // The canvas is 128 by 128. Margins of 12 and 12 across and 6 and 18 down leave a
            // circle of 104 by 104, with the larger gap below it for the shadow.
            const QRectF circle = box.adjusted(12, 6, -12, -18);
            const bool picture = !m_avatarImage.isNull();
            ui::paintShadow(p, circle, circle.width() / 2, withOpacity(BrandTheme::accent(), 0.18), 12, QPointF(0, 6));
            paintAvatar(p, circle, m_avatarImage, m_form.initials(), 38);
            if (picture) {
                p.setPen(QPen(withOpacity(BrandTheme::accent(), 0.4), 2));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(circle.adjusted(1, 1, -1, -1));
            }
        }, header);
        m_avatar->setObjectName(u"avatarView"_s);
        m_avatar->setFixedSize(128, 128);
        m_avatar->setCursor(Qt::PointingHandCursor);
        // No click signal is connected for the canvas; eventFilter() turns a released left button
        // into pickPhoto().
        m_avatar->installEventFilter(this);
        column->addWidget(m_avatar, 0, Qt::AlignHCenter);

        m_photoButton = new ui::ContentButton(header);
        m_photoButton->setObjectName(u"photoButton"_s);
        m_photoButton->setSymbol(u"camera.fill"_s);
        m_photoButton->setCursor(Qt::PointingHandCursor);
        m_photoButton->setLook([] {
            ui::ContentButton::Look look;
            look.fill = [](const QRectF&) { return QBrush(withOpacity(BrandTheme::accent(), 0.12)); };
            look.radius = 100;
            look.foreground = BrandTheme::accent();
            look.font = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
            look.paddingH = 14;
            look.paddingV = 8;
            look.spacing = 6;
            look.glyphSize = 14;
            return look;
        });
        connect(m_photoButton, &QAbstractButton::clicked, this, &ProfilePage::pickPhoto);
        column->addWidget(m_photoButton, 0, Qt::AlignHCenter);

        auto* remove = new ui::ContentButton(header);
        remove->setObjectName(u"removePhotoButton"_s);
        remove->setText(tr("Remove photo"));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setLook([] {
            ui::ContentButton::Look look;
            look.foreground = ui::SystemColors::current().red;
            look.font = ui::font(ui::TextStyle::caption, QFont::DemiBold);
            look.paddingH = 8;
            look.paddingV = 4;
            return look;
        });
        connect(remove, &QAbstractButton::clicked, this, &ProfilePage::removePhoto);
        m_removePhoto = remove;
        column->addWidget(remove, 0, Qt::AlignHCenter);
        section->addRow(header);
    }

    // 2. Account.
    {
        m_account = addSection(tr("Account"));
        m_name = field(u"nameField"_s, tr("Your name"));
        // textEdited fires for the user's typing but not for setText(), so refresh() can write the
        // field without calling the setter again. The e-mail, phone and age fields depend on the
        // same difference.
        connect(m_name, &QLineEdit::textEdited, this, &ProfilePage::setDisplayName);
        m_account->addRow(identityRow(tr("Name"), m_name));

        // The slot holds an editable field and a read-only label that can be selected and copied.
        // refresh() shows one of them by emailIsLocked(), so a changed lock needs no new widgets.
        // The phone slot works the same way.
        m_emailSlot = new QStackedWidget(list);
        m_email = field(u"emailField"_s, tr("Add email"));
        connect(m_email, &QLineEdit::textEdited, this, &ProfilePage::setEmail);
        m_lockedEmail = m_tints.label({}, ui::font(ui::TextStyle::body), ui::Tints::secondary(), list);
        m_lockedEmail->setObjectName(u"lockedEmailText"_s);
        m_lockedEmail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_lockedEmail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_emailSlot->addWidget(m_email);
        m_emailSlot->addWidget(m_lockedEmail);
        m_account->addRow(identityRow(tr("Email"), m_emailSlot));

        m_phoneSlot = new QStackedWidget(list);
        m_phone = field(u"phoneField"_s, tr("Add phone"));
        m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        connect(m_phone, &QLineEdit::textEdited, this, &ProfilePage::setPhone);
        m_lockedPhone = m_tints.label({}, ui::font(ui::TextStyle::body), ui::Tints::secondary(), list);
        m_lockedPhone->setObjectName(u"lockedPhoneText"_s);
        m_lockedPhone->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_lockedPhone->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_phoneSlot->addWidget(m_phone);
        m_phoneSlot->addWidget(m_lockedPhone);
        m_account->addRow(identityRow(tr("Phone"), m_phoneSlot));

        m_age = field(u"ageField"_s, tr("e.g. 28"));
        m_age->setInputMethodHints(Qt::ImhDigitsOnly);
        connect(m_age, &QLineEdit::textEdited, this, &ProfilePage::setAge);
        m_account->addRow(identityRow(tr("Age"), m_age));

        m_gender = new QComboBox(list);
        m_gender->setObjectName(u"genderPicker"_s);
        // This item carries an empty value, which is how the form says that no gender is set, so
        // refresh() selects it for a new form. The options after it show a translated label and
        // carry the English text as their value.
        m_gender->addItem(tr("Prefer not to say"), QString());
        for (const QString& option : ProfileForm::genderOptions())
            m_gender->addItem(QCoreApplication::translate("ProfilePage", option.toUtf8().constData()), option);
        // activated comes from the user's choice and not from setCurrentIndex(), so refresh() does
        // not set off setGender().
        connect(m_gender, &QComboBox::activated, this, [this](int index) { setGender(m_gender->itemData(index).toString()); });
        m_account->addRow(identityRow(tr("Gender"), m_gender));
    }

    // 3. About you.
    {
        auto* section = addSection(tr("About you"));
        auto* editor = new QWidget(list);
        auto* stack = new QGridLayout(editor);
        stack->setContentsMargins(0, 4, 0, 4);
        m_bio = new QPlainTextEdit(editor);
        m_bio->setObjectName(u"bioEditor"_s);
        m_bio->setFrameShape(QFrame::NoFrame);
        m_bio->setFont(ui::font(ui::TextStyle::subheadline));
        m_bio->setMinimumHeight(100);
        m_bio->setTabChangesFocus(true);
        m_bio->viewport()->setAutoFillBackground(false);
        m_bio->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
        // The text goes in before the signal is connected. Unlike textEdited, textChanged also
        // fires for setPlainText(), and bioEdited() would then reach refresh() while the counter
        // and the later sections are not built yet.
        m_bio->setPlainText(m_form.bio);
        connect(m_bio, &QPlainTextEdit::textChanged, this, [this] { bioEdited(); });
        m_bioPlaceholder = m_tints.label(tr("e.g. 28, product designer in Mumbai. Warm friendly tone. Prefers concise replies."),
                                         ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), editor);
        m_bioPlaceholder->setWordWrap(true);
        m_bioPlaceholder->setContentsMargins(4, 8, 4, 0);
        // The placeholder lies over the editor in the same grid cell; without this attribute a
        // click on its words would not reach the editor.
        m_bioPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        stack->addWidget(m_bio, 0, 0);
        stack->addWidget(m_bioPlaceholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
        section->addRow(editor);
        section->setFooter(tr("Helps Wyvra AI write in your voice on all your devices. Used only while Share Information is on."));
        m_counter = new ui::EqualDigitsLabel(section);
        m_counter->setFont(ui::font(ui::TextStyle::caption2));
        m_counter->setObjectName(u"bioCounter"_s);
        m_counter->setAlignment(Qt::AlignRight);
        m_counter->setContentsMargins(16, 0, 16, 0);
        section->layout()->addWidget(m_counter);
    }

    // 4. Save.
    {
        m_saveSection = addSection();
        m_saveButton = rowAction(u"saveButton"_s, false, list);
        // Replaces the look set by rowAction(). Its colour depends on hasChanges(), so refresh()
        // calls update() on the button even when its text stays the same.
        m_saveButton->setLook([this] {
            ui::ContentButton::Look look;
            look.foreground = isEnabled() && m_form.hasChanges() ? BrandTheme::accent() : ui::SystemColors::current().tertiaryLabel;
            look.font = ui::font(ui::TextStyle::body, QFont::DemiBold);
            look.paddingV = 12;
            look.glyphSize = 16;
            look.expanding = true;
            return look;
        });
        connect(m_saveButton, &QAbstractButton::clicked, this, &ProfilePage::saveChanges);
        m_saveSection->addRow(m_saveButton, true);
    }

    // 5. AI personalisation.
    {
        auto* section = addSection(tr("AI Personalisation"));
        section->setFooter(tr("The more you share, the better Wyvra AI can write on your behalf."));
        auto* info = new settings::SettingsLinkRow(u"person.text.rectangle"_s, tr("User Information"), {}, section);
        info->setObjectName(u"userInformationRow"_s);
        connect(info, &QAbstractButton::clicked, this, [this] { open(new UserInformationPage, tr("User Information")); });
        section->addRow(info, true);
        m_shareSwitch = new settings::SwitchRow({}, tr("Share Information with AI"), tr("AI responses will be personalised to your profile"), section);
        m_shareSwitch->toggle()->setObjectName(u"shareInformationSwitch"_s);
        // clicked, not toggled: the setChecked() in refresh() would otherwise start another send,
        // also when a failed one is rolled back.
        connect(m_shareSwitch->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setShareInformation(on); });
        section->addRow(m_shareSwitch);
    }

    // 6. Your data.
    {
        auto* section = addSection(tr("Your Data"));
        section->setFooter(tr("Export a copy of your account data, or delete your account."));
        auto* cell = new QWidget(list);
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 6);
        column->setSpacing(0);
        m_exportButton = rowAction(u"exportButton"_s, false, cell);
        m_exportButton->setLook([] {
            ui::ContentButton::Look look;
            look.foreground = BrandTheme::accent();
            look.font = ui::font(ui::TextStyle::body);
            look.alignment = Qt::AlignLeft | Qt::AlignVCenter;
            look.paddingV = 11;
            look.glyphSize = 16;
            look.expanding = true;
            return look;
        });
        connect(m_exportButton, &QAbstractButton::clicked, this, [this] { exportData(); });
        column->addWidget(m_exportButton);
        m_exportErrorLabel = redCaption(u"exportError"_s, cell);
        column->addWidget(m_exportErrorLabel);
        section->addRow(cell);
    }

    // 7. Signed-in devices and passkeys.
    {
        m_links = addSection();
        auto* devices = new settings::SettingsLinkRow(u"laptopcomputer.and.iphone"_s, tr("Signed-in devices"), {}, m_links);
        devices->setObjectName(u"signedInDevicesRow"_s);
        connect(devices, &QAbstractButton::clicked, this, [this] { open(new SignedInDevicesView, tr("Signed-in devices")); });
        m_links->addRow(devices, true);
        auto* passkeys = new settings::SettingsLinkRow(u"person.badge.key"_s, tr("Passkeys"), {}, m_links);
        passkeys->setObjectName(u"passkeysRow"_s);
        connect(passkeys, &QAbstractButton::clicked, this, [this] { open(new PasskeysView, tr("Passkeys")); });
        m_links->addRow(passkeys, true);
        // Kept so that refresh() can hide this row alone, by passkeysLinkShown().
        m_passkeysLink = passkeys;
    }

    // 8. Log out.
    {
        auto* section = addSection();
        auto* logout = rowAction(u"logoutButton"_s, true, list);
        logout->setText(tr("Log out"));
        logout->setSymbol(u"rectangle.portrait.and.arrow.right"_s);
        connect(logout, &QAbstractButton::clicked, this, &ProfilePage::confirmSignOut);
        section->addRow(logout, true);
    }

    // 9. Delete account.
    {
        auto* section = addSection();
        section->setFooter(tr("Deletes your account and signs you out everywhere. Signing up again starts fresh."));
        auto* cell = new QWidget(list);
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 6);
        column->setSpacing(0);
        // Created without text or symbol; refresh() sets them and switches the wording while a
        // deletion runs. The save and export buttons get theirs the same way.
        m_deleteButton = rowAction(u"deleteAccountButton"_s, true, cell);
        connect(m_deleteButton, &QAbstractButton::clicked, this, &ProfilePage::confirmDeleteAccount);
        column->addWidget(m_deleteButton);
        m_deleteErrorLabel = redCaption(u"deleteError"_s, cell);
        m_deleteErrorLabel->setAlignment(Qt::AlignHCenter);
        column->addWidget(m_deleteErrorLabel);
        section->addRow(cell);
    }
}

void ProfilePage::restyle()
{
    restyleList();
    m_tints.restyle();
    m_shareSwitch->restyle();
    const auto& colors = ui::SystemColors::current();
    for (QWidget* label : {static_cast<QWidget*>(m_exportErrorLabel), static_cast<QWidget*>(m_deleteErrorLabel)})
        ui::setTextColor(label, colors.red);
    for (QLineEdit* edit : {m_name, m_email, m_phone, m_age}) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, colors.label);
        // The placeholder colour is worked out against the group's background, because the field's
        // own base is transparent and that background shows through.
        palette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.secondaryGroupedBackground));
        edit->setPalette(palette);
    }
    QPalette bio = m_bio->palette();
    bio.setColor(QPalette::Text, colors.label);
    m_bio->setPalette(bio);
    // More than a repaint: the bio counter and the footer of the save section get their colours in
    // refresh(), since the counter's depends on the length of the text.
    refresh();
}

// Called after each change of state, often once per keystroke, so a repeated call with the same
// state must not disturb the cursor or start a request.
void ProfilePage::refresh()
{
    const auto& colors = ui::SystemColors::current();
    const bool hasPicture = m_form.avatarData.has_value();
    // Decoded once per picture, not at every paint.
    if (m_form.avatarData.value_or(QByteArray()) != m_avatarBytes) {
        m_avatarBytes = m_form.avatarData.value_or(QByteArray());
        // Bytes that cannot be decoded leave a null image. The avatar then shows the initials,
        // while the buttons go by avatarData and still offer to change or remove the photo.
        m_avatarImage = m_avatarBytes.isEmpty() ? QImage() : QImage::fromData(m_avatarBytes);
    }
    m_avatar->setAccessibleName(hasPicture ? tr("Change photo") : tr("Add photo"));
    m_avatar->update();
    m_photoButton->setText(hasPicture ? tr("Change photo") : tr("Add photo"));
    m_removePhoto->setVisible(hasPicture);

    // Written only when it differs: setText() moves the cursor to the end, so writing at every
    // keystroke would throw out a user who types in the middle of the text. The other fields are
    // guarded for the same reason.
    if (m_name->text() != m_form.displayName)
        m_name->setText(m_form.displayName);
    const bool emailLocked = m_form.emailIsLocked();
    m_emailSlot->setCurrentWidget(emailLocked ? static_cast<QWidget*>(m_lockedEmail) : m_email);
    m_lockedEmail->setText(m_form.lockedEmailText());
    if (m_email->text() != m_form.editableEmail)
        m_email->setText(m_form.editableEmail);
    const bool phoneLocked = m_form.phoneIsLocked();
    m_phoneSlot->setCurrentWidget(phoneLocked ? static_cast<QWidget*>(m_lockedPhone) : m_phone);
    m_lockedPhone->setText(m_form.lockedPhoneText());
    if (m_phone->text() != m_form.editablePhone)
        m_phone->setText(m_form.editablePhone);
    if (m_age->text() != m_form.age)
        m_age->setText(m_form.age);
    // A gender outside the options selects nothing.
    const int genderIndex = m_gender->findData(m_form.gender);
    m_gender->setCurrentIndex(genderIndex);
    m_account->setFooter(m_form.accountFooter());

    // Setting the text fires textChanged, which runs bioEdited() and a nested refresh(). The
    // comparison ends that recursion, because the inner call finds both texts equal.
    if (m_bio->toPlainText() != m_form.bio)
        m_bio->setPlainText(m_form.bio);
    m_bioPlaceholder->setVisible(m_form.bio.isEmpty());
    const qsizetype count = platform::characterCount(m_form.bio);
    m_counter->setText(u"%1 / %2"_s.arg(count).arg(ProfileForm::bioCharLimit));
    // The warning colour begins at the limit itself: a count of 299 is still grey, 300 is orange.
    ui::setTextColor(m_counter, count >= ProfileForm::bioCharLimit ? colors.orange : colors.secondaryLabel);

    m_saveButton->setText(m_form.saved ? tr("Saved") : tr("Save changes"));
    m_saveButton->setSymbol(m_form.saved ? u"checkmark"_s : u"checkmark.circle.fill"_s);
    m_saveButton->setEnabled(m_form.hasChanges());
    m_saveButton->update();
    m_saveSection->setFooter(m_form.saveError.value_or(QString()));
    if (m_saveSection->footer())
        ui::setTextColor(m_saveSection->footer(), colors.red);

    m_shareSwitch->toggle()->setChecked(m_form.shareInformation);

    m_exportButton->setEnabled(!m_isExporting);
    m_exportButton->setBusy(m_isExporting);
    m_exportButton->setText(m_isExporting ? tr("Preparing export…") : tr("Export my data"));
    m_exportButton->setSymbol(u"square.and.arrow.up"_s);
    m_exportErrorLabel->setText(m_exportError.value_or(QString()));
    m_exportErrorLabel->setVisible(m_exportError.has_value());

    m_passkeysLink->setVisible(passkeysLinkShown());

    m_deleteButton->setEnabled(!m_isDeleting);
    m_deleteButton->setBusy(m_isDeleting);
    m_deleteButton->setText(m_isDeleting ? tr("Deleting…") : tr("Delete account"));
    m_deleteButton->setSymbol(u"trash"_s);
    m_deleteErrorLabel->setText(m_deleteError.value_or(QString()));
    m_deleteErrorLabel->setVisible(m_deleteError.has_value());
    // Sent at the end of every refresh(), whether or not anything differs from the last time.
    Q_EMIT stateChanged();
}

bool ProfilePage::passkeysLinkShown() const
{
    // Known passkeys keep the row visible even where the service is not available, so that they
    // can still be reached from here.
    const PasskeyService& passkeys = PasskeyService::shared();
    return passkeys.isAvailable() || passkeys.knownCount() > 0;
}

// --- Edits

void ProfilePage::setDisplayName(const QString& name)
{
    // The setters keep the text exactly as typed and leave trimming to the save. Trimming here
    // would make refresh() rewrite the field and swallow the blank typed between two words.
    m_form.displayName = name;
    refresh();
}

void ProfilePage::setEmail(const QString& email)
{
    m_form.editableEmail = email;
    refresh();
}

void ProfilePage::setPhone(const QString& phone)
{
    m_form.editablePhone = phone;
    refresh();
}

void ProfilePage::setAge(const QString& age)
{
    m_form.age = age;
    refresh();
}

void ProfilePage::setGender(const QString& gender)
{
    m_form.gender = gender;
    refresh();
}

void ProfilePage::bioEdited()
{
    const QString text = m_bio->toPlainText();
    if (platform::characterCount(text) <= ProfileForm::bioCharLimit) {
        setBio(text);
        return;
    }
    // Input past the limit is refused: of what was typed or pasted, only what fits goes in, and the
    // cursor stays where that input ended (setting the text would put it back at the start).
    const QString& before = m_form.bio;
    // Old and new text are compared from both ends, and what is left between is the change. If
    // "hello" is pasted at position 10 of 298 plain letters and matches nothing beside it, head is
    // 10, tail is 288, removed is empty and inserted is "hello".
    qsizetype head = 0;
    while (head < before.size() && head < text.size() && before[head] == text[head])
        ++head;
    qsizetype tail = 0;
    // The tail may not reach into the head. When "aa" grows to "aaa", head takes 2 and tail has to
    // stay 0, which leaves exactly one inserted "a".
    while (tail < before.size() - head && tail < text.size() - head
           && before[before.size() - 1 - tail] == text[text.size() - 1 - tail])
        ++tail;
    // Two emoji can share their high surrogate and differ only in the low one, so head could end
    // between the halves. Stepping back puts the whole character into both removed and inserted;
    // the next check does the same for a tail that starts with a low surrogate.
    if (head > 0 && text[head - 1].isHighSurrogate())
        --head; // never half a character
    if (tail > 0 && text[text.size() - tail].isLowSurrogate())
        --tail;
    const QString removed = before.mid(head, before.size() - head - tail);
    const QString inserted = text.mid(head, text.size() - head - tail);
    // Replaced text gives its room back. For the 298 letters above, room is 300 - 298 + 0 = 2, so
    // "he" is kept and the bio ends at 300. With 5 of 300 characters selected and 8 pasted, room
    // is 300 - 300 + 5 = 5.
    const qsizetype room = ProfileForm::bioCharLimit - platform::characterCount(before) + platform::characterCount(removed);
    const QString kept = room > 0 ? platform::leadingCharacters(inserted, room) : QString();
    const QString accepted = before.left(head) + kept + before.right(tail);
    {
        // Without the blocker setPlainText() would fire textChanged and enter this method again.
        const QSignalBlocker quiet(m_bio);
        m_bio->setPlainText(accepted);
        QTextCursor cursor = m_bio->textCursor();
        // In the example this is 10 + 2 = 12, right after "he". Cursor positions count UTF-16
        // units, as size() does, not characters.
        cursor.setPosition(int(head + kept.size()));
        m_bio->setTextCursor(cursor);
    }
    // The editor already shows the accepted text, so refresh() leaves it and the cursor alone.
    setBio(accepted);
}

void ProfilePage::setBio(const QString& bio)
{
    // Longer text (a paste) is cut, not refused.
    m_form.bio = platform::characterCount(bio) > ProfileForm::bioCharLimit ? platform::leadingCharacters(bio, ProfileForm::bioCharLimit) : bio;
    refresh();
}

void ProfilePage::setFormForPicture(ProfileForm form)
{
    m_form = std::move(form);
    refresh();
}

// --- Appearing, loading, saving

void ProfilePage::showEvent(QShowEvent* event)
{
    ui::GroupedPage::showEvent(event);
    // Runs at every show and not just the first, so coming back to the page loads the details
    // again; m_appearsQuietly switches that off.
    if (!m_appearsQuietly)
        appear();
}

QCoro::Task<void> ProfilePage::appear()
{
    // The account's name fills an empty field in the form only; the device copy waits for a save.
    // Since applyDetails() fills only an empty name, this one then stands against the server's.
    if (m_form.displayName.isEmpty() && m_form.account && m_form.account->displayName && !m_form.account->displayName->isEmpty()) {
        m_form.displayName = *m_form.account->displayName;
        refresh();
    }
    QPointer<ProfilePage> self(this);
    // Not awaited: the passkey requests run beside the picture and the details, and the page
    // follows the service through its changed signal.
    refreshPasskeyRow();
    // A picture change the backend never confirmed goes again first, so the load cannot undo it.
    auto resending = ProfileSync::resendPendingAvatarChange();
    co_await std::move(resending);
    if (!self)
        co_return;
    auto loading = loadDetails();
    co_await std::move(loading);
}

QCoro::Task<void> ProfilePage::loadDetails()
{
    QPointer<ProfilePage> self(this);
    auto loading = ProfileSync::loadDetails();
    const std::optional<json::Value> details = co_await std::move(loading);
    if (!self || !details)
        co_return;
    m_form.applyDetails(*details);
    refresh();
    // A picture on this device wins over the backend's. A removal the backend has not confirmed
    // must stop the download too, or the removed picture would come back.
    if (m_form.avatarData || ProfileSync::pendingAvatarChange() == ProfileSync::AvatarChange::removal)
        co_return;
    const std::optional<QString> address = json::textMember(*details, "avatarUrl");
    if (!address)
        co_return;
    auto downloading = ProfileSync::downloadPicture(*address);
    const std::optional<QByteArray> picture = co_await std::move(downloading);
    // avatarData is asked a second time because the user may have picked a photo while the
    // download ran, and that photo must stay.
    if (!self || !picture || m_form.avatarData)
        co_return;
    // The device copy comes first: if it cannot be written, the form stays without a picture and
    // does not show one the device lacks.
    if (!WyvraDataService::saveProfileImage(*picture))
        co_return;
    m_form.avatarData = *picture;
    refresh();
}

void ProfilePage::saveChanges()
{
    m_form.saveError.reset();
    // The check stands before the first write, so a refused form changes neither the device copies
    // nor the backend.
    if (const std::optional<QString> problem = m_form.validationError()) {
        m_form.saveError = problem;
        refresh();
        return;
    }
    // Stored in the shape hasChanges() compares with, the name trimmed and the bio as typed. Both
    // writes come before the upload, so they hold when it fails, which is what
    // syncFailedSentence() tells the user.
    WyvraDataService::setProfileName(spaceTrimmed(m_form.displayName));
    WyvraDataService::setProfileBio(m_form.bio);
    ActivityTracker::shared().track(u"profile_updated"_s, std::nullopt,
                                    {{u"bio_chars"_s, qlonglong(platform::characterCount(m_form.bio))}});
    refresh();
    saveDetailsToServer();
}

QCoro::Task<void> ProfilePage::saveDetailsToServer()
{
    QPointer<ProfilePage> self(this);
    // Taken before the wait and kept unchanged, so applySaved() sets the name and bio baselines to
    // what was sent, even if the user goes on typing in the meantime.
    const ProfileForm::SaveRequest request = m_form.saveRequest();
    if (!json::compactObject(request.body))
        co_return;
    auto saving = ProfileSync::saveDetails(request.body);
    const std::optional<QByteArray> answer = co_await std::move(saving);
    if (!self)
        co_return;
    if (!answer) {
        // Without a token nothing was sent and nothing is said.
        if (KeychainService::authToken())
            m_form.saveError = ProfileForm::syncFailedSentence();
        refresh();
        co_return;
    }
    m_form.applySaved(request, *answer);
    CloudAIService::fetchKeyboardProfile();
    if (m_form.saved) {
        // Each successful save gets its own number, so an older timer cannot clear a newer
        // "Saved". With saves finishing at 0 and 1 second, the first timer fires at 1.5 seconds,
        // finds 2 instead of 1 and does nothing; the second clears the text at 2.5 seconds. With
        // the page as its context, a timer is dropped when the page is destroyed.
        const quint64 generation = ++m_savedGeneration;
        QTimer::singleShot(1500, this, [this, generation] {
            if (generation != m_savedGeneration)
                return;
            m_form.saved = false;
            refresh();
        });
    }
    refresh();
}

QCoro::Task<void> ProfilePage::setShareInformation(bool share)
{
    // The switch and the device copy change at once, before the backend has answered. If sending
    // fails, both go back to the opposite value below.
    m_form.shareInformation = share;
    WyvraDataService::setShareInformation(share);
    refresh();
    QPointer<ProfilePage> self(this);
    auto sending = ProfileSync::sendShareInformation(share);
    const bool sent = co_await std::move(sending);
    if (!self)
        co_return;
    if (!sent) {
        m_form.shareInformation = !share;
        WyvraDataService::setShareInformation(!share);
        refresh();
        co_return;
    }
    if (share)
        CloudAIService::fetchKeyboardProfile();
}

// --- The photo

void ProfilePage::pickPhoto()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Choose a photo"),
                                                      platform::DialogFolders::start(platform::DialogFolders::Kind::pictures),
                                                      tr("Images (*.png *.jpg *.jpeg *.heic *.webp *.gif *.bmp *.tif *.tiff)"));
    if (file.isEmpty())
        return;
    platform::DialogFolders::remember(platform::DialogFolders::Kind::pictures, file);
    QPointer<ProfilePage> self(this);
    // The file is read on the worker so that a slow disk does not hold up the window. The job
    // captures the path and not the page; the page is touched only in the callback, after self is
    // checked. A file that cannot be opened comes back as empty bytes and is dropped there.
    QCoro::connect(ProfileSync::worker().run([file] {
                       QFile picked(file);
                       return picked.open(QIODevice::ReadOnly) ? picked.readAll() : QByteArray();
                   }),
                   this, [self](QByteArray bytes) {
                       if (self && !bytes.isEmpty())
                           self->handlePickedPhoto(std::move(bytes));
                   });
}

QCoro::Task<void> ProfilePage::handlePickedPhoto(QByteArray bytes)
{
    QPointer<ProfilePage> self(this);
    // The screen is asked here and not inside the job, which gets only copies of the scale and the
    // bytes. Without a screen the scale is 1.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal scale = screen ? screen->devicePixelRatio() : 1.0;
    // A large photo is decoded and fitted away from the window.
    auto working = ProfileSync::worker().run([bytes, scale] { return ProfileSync::profilePicturePNG(bytes, scale); });
    const std::optional<QByteArray> png = co_await std::move(working);
    if (!self || !png)
        co_return;
    // A picture that cannot be stored on the device is neither shown nor uploaded.
    if (!WyvraDataService::profileImageURL() || !WyvraDataService::saveProfileImage(*png))
        co_return;
    m_form.avatarData = *png;
    refresh();
    auto uploading = ProfileSync::uploadAvatar(*png);
    // The result is not looked at here; a picture change the backend did not confirm is sent again
    // by the next appear().
    co_await std::move(uploading);
}

void ProfilePage::removePhoto()
{
    // Device copy and form are cleared before the backend is told, so the picture disappears at
    // once, without waiting for the network.
    WyvraDataService::removeProfileImage();
    m_form.avatarData.reset();
    refresh();
    ProfileSync::deleteAvatar();
}

// --- Account data

std::optional<QString> ProfilePage::exportFolder() { return AccountExport::folder(); }

QCoro::Task<void> ProfilePage::exportData()
{
    // A second call while an export runs does nothing. The flag therefore has to fall on every
    // path after the wait, which is why success and both failures meet again below.
    if (m_isExporting)
        co_return;
    QPointer<ProfilePage> self(this);
    m_isExporting = true;
    m_exportError.reset();
    refresh();
    AuthService& auth = AuthService::shared();
    auto exporting = auth.exportAccountData();
    const std::optional<QByteArray> data = co_await std::move(exporting);
    if (!self)
        co_return;
    if (!data) {
        m_exportError = auth.errorMessage().value_or(tr("Couldn't fetch your data. Try again."));
    } else if (const std::optional<QString> file = AccountExport::write(*data)) {
        // Has to come before m_exportFile is set: closeExport() empties that member and removes
        // the file it names, which here is the one from an earlier export.
        closeExport();
        m_exportFile = file;
        ActivityTracker::shared().track(u"account_export_requested"_s, std::nullopt, {});
        presentExport();
    } else {
        m_exportError = tr("Couldn't prepare the export file.");
    }
    m_isExporting = false;
    refresh();
}

void ProfilePage::presentExport()
{
    // On a hidden page no sheet opens, but the file stays recorded in m_exportFile, so
    // closeExport() still removes it, at the latest when the page is destroyed.
    if (!m_exportFile || !isVisible())
        return;
    m_exportSheet = AccountExport::presentSheet(this, *m_exportFile, [self = QPointer<ProfilePage>(this)] {
        if (self)
            self->closeExport();
    });
}

// Reached from the sheet's callback, a newer export and the destructor, so it has to bear repeated
// calls. std::exchange() empties m_exportFile before the removal, and a second call finds no file.
// The sheet goes through deleteLater() because the call can come from the sheet itself.
void ProfilePage::closeExport()
{
    if (m_exportSheet)
        m_exportSheet->deleteLater();
    if (const std::optional<QString> file = std::exchange(m_exportFile, std::nullopt))
        AccountExport::remove(*file);
    if (!m_exportSheet.isNull())
        m_exportSheet.clear();
}

void ProfilePage::confirmSignOut()
{
    // What the server does not hold yet is asked about after the upload that comes first.
    const QString message = tr("You'll need to sign in again to use the keyboard's cloud AI features.");
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Sign out of Wyvra?"), message, QMessageBox::NoButton, this);
    ui::fitTitle(box);
    box->setObjectName(u"signOutConfirm"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* logout = box->addButton(tr("Log out"), QMessageBox::DestructiveRole);
    ui::addCancelButton(box, tr("Cancel"));
    // The clicked button is compared by its pointer, so the translated texts play no part and
    // Cancel simply lets the box close.
    connect(box, &QMessageBox::buttonClicked, this, [this, logout](QAbstractButton* clicked) {
        if (clicked == logout)
            performSignOut();
    });
    box->setWindowModality(Qt::WindowModal);
    // open() returns at once and the box deletes itself on closing, so whatever depends on the
    // answer belongs in the handler above, not after this line.
    box->open();
}

void ProfilePage::performSignOut()
{
    // The logout event is recorded when the flow calls this function, not when the button is
    // clicked.
    QCoro::connect(SignOutFlow::run(this, [] {
        ActivityTracker::shared().track(u"user_logout"_s, std::nullopt, {});
        ActivityTracker::shared().flush();
    }), this, [] {});
}

void ProfilePage::confirmDeleteAccount()
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Delete your Wyvra account?"),
                                tr("You'll be signed out everywhere, and signing up again starts a new account. Export your data first if "
                                   "you want a copy."),
                                QMessageBox::NoButton, this);
    ui::fitTitle(box);
    box->setObjectName(u"deleteConfirm"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(tr("Delete account"), QMessageBox::DestructiveRole);
    ui::addCancelButton(box, tr("Cancel"));
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove)
            performDeleteAccount();
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

QCoro::Task<void> ProfilePage::performDeleteAccount()
{
    if (m_isDeleting)
        co_return;
    QPointer<ProfilePage> self(this);
    m_isDeleting = true;
    m_deleteError.reset();
    refresh();
    ActivityTracker::shared().track(u"account_delete_requested"_s, std::nullopt, {});
    // Sent off before the request, while the account still exists; after a successful deletion it
    // would be too late for that.
    ActivityTracker::shared().flush();
    AuthService& auth = AuthService::shared();
    auto deleting = auth.deleteAccount();
    const bool deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    // The service's own message comes first; the general sentence with the support address is used
    // only when it has none.
    if (!deleted)
        m_deleteError = auth.errorMessage().value_or(tr("Couldn't delete your account. Try again or contact %1.").arg(supportAddress()));
    m_isDeleting = false;
    refresh();
}

QCoro::Task<void> ProfilePage::refreshPasskeyRow()
{
    PasskeyService& passkeys = PasskeyService::shared();
    auto loadingCapabilities = passkeys.loadCapabilities(false);
    co_await std::move(loadingCapabilities);
    // An available service already shows the row. Only otherwise does the row hang on
    // knownCount(), and only then are the passkeys listed.
    if (passkeys.isAvailable())
        co_return;
    auto listing = passkeys.listPasskeys();
    co_await std::move(listing);
}

bool ProfilePage::eventFilter(QObject* watched, QEvent* event)
{
    // The picture is the photo picker's second handle.
    if (watched == m_avatar && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        pickPhoto();
        // The release ends here; every other event goes on to the base class, including those of
        // other watched objects.
        return true;
    }
    return ui::GroupedPage::eventFilter(watched, event);
}

void ProfilePage::open(QWidget* page, const QString& title)
{
    SettingsStack::pushFrom(this, page, title);
}

} // namespace wyvra
