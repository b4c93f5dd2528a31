/*
 * Declares the page that shows and edits a user's information and keeps the state of its loading
 * and saving. The widgets and m_information mirror each other through takeFields() and refresh(),
 * both of which end by emitting stateChanged(). An observer can therefore listen to that one
 * signal and read the getters for the fields and the save state.
 */
#pragma once

#include "Wyvra/profile/UserInformation.h"
#include "Wyvra/ui/GroupedList.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace wyvra {

class ProfileFilesSection;
class ProfileValuesModel;
class ProfileValuesSection;
namespace ui {
class ContentButton;
}

// What the user tells Wyvra AI about themselves (work, online presence, interests, personal
// details, writing tone), with the profile's files and the values offered in forms. Loaded each
// time it comes on screen, saved on the button.
class UserInformationPage final : public ui::GroupedPage {
    Q_OBJECT
public:
    explicit UserInformationPage(QWidget* parent = nullptr);

    const UserInformation& information() const { return m_information; }
    bool isSaving() const { return m_isSaving; }
    bool saveFlash() const { return m_saveFlash; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& saveError() const { return m_saveError; }
    ProfileValuesModel* formValues() const { return m_formValues; }
    ProfileFilesSection* filesSection() const { return m_files; }

    // The user's edits and choices.
    void setInformation(UserInformation information);

    // Loads the information, then the form values, one after the other.
    QCoro::Task<void> appear();
    QCoro::Task<void> loadInformation();
    QCoro::Task<void> saveInformation();

    // Set this before the page is first shown: showEvent() checks it, and a load already started
    // is not stopped.
    void setAppearsQuietly(bool quiet) { m_appearsQuietly = quiet; }
    void setStateForPicture(bool saving, bool flash, std::optional<QString> error);

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    void takeFields();
    QLineEdit* textRow(ui::GroupedSection* section, const QString& name, const QString& label, const QString& placeholder);
    QComboBox* picker(ui::GroupedSection* section, const QString& name, const QString& label, const QString& emptyTitle,
                      const QStringList& options);

    // What a save sends; user edits reach it at once through takeFields().
    UserInformation m_information;
    bool m_isSaving = false;
    // True for 1.5 seconds after a successful save, during which m_isSaving is true as well.
    bool m_saveFlash = false;
    bool m_isLoading = false;
    // Empty when there is no failure to show; cleared at the start of each save.
    std::optional<QString> m_saveError;
    bool m_appearsQuietly = false;
    // Owned by the page as its QObject parent, and shared with the values section.
    ProfileValuesModel* m_formValues;

    ui::Tints m_tints;
    QLineEdit* m_occupation = nullptr;
    QLineEdit* m_organisation = nullptr;
    QLineEdit* m_location = nullptr;
    QLineEdit* m_education = nullptr;
    QLineEdit* m_website = nullptr;
    QLineEdit* m_twitter = nullptr;
    QLineEdit* m_linkedIn = nullptr;
    QPlainTextEdit* m_interests = nullptr;
    QPlainTextEdit* m_hobbies = nullptr;
    QComboBox* m_relationship = nullptr;
    QComboBox* m_language = nullptr;
    QComboBox* m_tone = nullptr;
    ProfileFilesSection* m_files = nullptr;
    ProfileValuesSection* m_values = nullptr;
    ui::GroupedSection* m_saveSection = nullptr;
    ui::ContentButton* m_saveButton = nullptr;
    // True while refresh() writes to the widgets; takeFields() then returns without reading them.
    bool m_filling = false;
};

} // namespace wyvra
