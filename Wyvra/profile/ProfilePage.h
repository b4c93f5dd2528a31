#pragma once

#include "Wyvra/profile/ProfileForm.h"
#include "Wyvra/settings/SettingsList.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;

namespace wyvra {

namespace ui {
class Canvas;
class ContentButton;
} // namespace ui

// The signed-in user's profile: picture, identity fields with the sign-in identity kept
// read-only, the bio, the save, the AI personalisation, and the account's data actions (export,
// signed-in devices, passkeys, log out, delete). It loads its details each time it comes on screen.
class ProfilePage final : public ui::GroupedPage {
    Q_OBJECT
public:
    explicit ProfilePage(QWidget* parent = nullptr);
    ~ProfilePage() override;

    const ProfileForm& form() const { return m_form; }
    bool isExporting() const { return m_isExporting; }
    const std::optional<QString>& exportError() const { return m_exportError; }
    // The export file while its sheet is up.
    const std::optional<QString>& exportFile() const { return m_exportFile; }
    bool isDeleting() const { return m_isDeleting; }
    const std::optional<QString>& deleteError() const { return m_deleteError; }
    bool passkeysLinkShown() const;

    // The user's edits, as the fields make them.
    void setDisplayName(const QString& name);
    void setEmail(const QString& email);
    void setPhone(const QString& phone);
    void setAge(const QString& age);
    void setGender(const QString& gender);
    void setBio(const QString& bio);

    // What the page does each time it comes on screen.
    QCoro::Task<void> appear();
    QCoro::Task<void> loadDetails();
    void saveChanges();
    QCoro::Task<void> saveDetailsToServer();
    // The share switch flipped to `share`: stored and sent at once, flipped back when sending fails.
    QCoro::Task<void> setShareInformation(bool share);
    // A picked photo's bytes: fitted, stored, shown, then sent.
    QCoro::Task<void> handlePickedPhoto(QByteArray bytes);
    void removePhoto();
    QCoro::Task<void> exportData();
    // The export sheet closed: its file goes.
    void closeExport();
    void performSignOut();
    QCoro::Task<void> performDeleteAccount();
    QCoro::Task<void> refreshPasskeyRow();

    // The confirmations, as their buttons answer.
    void confirmSignOut();
    void confirmDeleteAccount();

    // Pictures and tests set the state themselves: nothing is asked of the backend on showing.
    void setAppearsQuietly(bool quiet) { m_appearsQuietly = quiet; }
    void setFormForPicture(ProfileForm form);

    // Where the export files are written (a private folder of the caches).
    static std::optional<QString> exportFolder();

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();
    // The bio editor's text changed: taken as far as the limit allows.
    void bioEdited();
    void restyle();
    void pickPhoto();
    void presentExport();
    void open(QWidget* page, const QString& title);
    QLineEdit* field(const QString& name, const QString& placeholder);
    QWidget* identityRow(const QString& label, QWidget* control);

    ProfileForm m_form;
    bool m_isExporting = false;
    std::optional<QString> m_exportError;
    std::optional<QString> m_exportFile;
    bool m_isDeleting = false;
    std::optional<QString> m_deleteError;
    bool m_appearsQuietly = false;
    quint64 m_savedGeneration = 0;
    QByteArray m_avatarBytes;
    QImage m_avatarImage;

    ui::Tints m_tints;
    ui::Canvas* m_avatar = nullptr;
    ui::ContentButton* m_photoButton = nullptr;
    QAbstractButton* m_removePhoto = nullptr;
    ui::GroupedSection* m_account = nullptr;
    QLineEdit* m_name = nullptr;
    QStackedWidget* m_emailSlot = nullptr;
    QLineEdit* m_email = nullptr;
    QLabel* m_lockedEmail = nullptr;
    QStackedWidget* m_phoneSlot = nullptr;
    QLineEdit* m_phone = nullptr;
    QLabel* m_lockedPhone = nullptr;
    QLineEdit* m_age = nullptr;
    QComboBox* m_gender = nullptr;
    QPlainTextEdit* m_bio = nullptr;
    QLabel* m_bioPlaceholder = nullptr;
    QLabel* m_counter = nullptr;
    ui::GroupedSection* m_saveSection = nullptr;
    ui::ContentButton* m_saveButton = nullptr;
    settings::SwitchRow* m_shareSwitch = nullptr;
    ui::ContentButton* m_exportButton = nullptr;
    QLabel* m_exportErrorLabel = nullptr;
    ui::GroupedSection* m_links = nullptr;
    QWidget* m_passkeysLink = nullptr;
    ui::ContentButton* m_deleteButton = nullptr;
    QLabel* m_deleteErrorLabel = nullptr;
    QPointer<QWidget> m_exportSheet;
};

} // namespace wyvra
