#pragma once

#include "Wyvra/auth/AuthRecords.h"
#include "platform/json/JsonValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra {

// The e-mail shape check of the profile: one at sign, a local part, a dotted domain whose last
// label has two characters or more, 6 to 255 characters, no white space inside.
bool isValidEmail(const QString& text);
// White space other than line breaks cut from both ends.
QString spaceTrimmed(const QString& text);

// The profile page's editing state: the values being edited, what the backend last reported, and
// the baselines that decide what has changed; its rules have no pixels, so tests reach them.
struct ProfileForm {
    static constexpr int bioCharLimit = 300;
    static const QStringList& genderOptions();

    QString displayName;
    QString bio;
    std::optional<QByteArray> avatarData;
    QString age;
    QString gender;
    bool shareInformation = false;
    QString authProvider;
    QString editablePhone;
    QString editableEmail;
    QString serverEmail;
    QString serverPhone;
    bool serverEmailVerified = false;
    bool profileLoaded = false;
    QString originalAge;
    QString originalGender;
    QString originalEmail;
    QString originalPhone;
    QString serverBio;
    QString originalName;
    bool saved = false;
    std::optional<QString> saveError;

    // The signed-in account (AuthService's user), read by the rules below.
    std::optional<AuthUser> account;

    // The page's first state: the stored name, bio and picture, everything else empty.
    static ProfileForm initial(std::optional<AuthUser> account);

    bool emailIsLocked() const;
    bool phoneIsLocked() const;
    bool hasChanges() const;
    QString displayedName() const;
    QString initials() const;
    QString providerDisplayName() const;
    QString lockedEmailText() const;
    QString lockedPhoneText() const;
    QString accountFooter() const;

    // A profile-details answer, applied to the state and the device copies.
    void applyDetails(const json::Value& object);

    // What a save sends, worked out from the state at that moment.
    struct SaveRequest {
        json::Value body;
        QString trimmedName;
        QString trimmedBio;
        std::optional<QString> email; // sent
        std::optional<QString> phone; // sent
    };
    // The sentence that stops a save before anything is stored (a bad e-mail, an age that is not a
    // whole number), or nothing.
    std::optional<QString> validationError() const;
    SaveRequest saveRequest() const;
    // A 2xx answer to the save: baselines, device copies, the refused fields' sentences.
    void applySaved(const SaveRequest& request, const QByteArray& answer);
    // The sentence of a failed save.
    static QString syncFailedSentence();
    static QString skippedFieldMessage(const QString& field, const QString& label, const json::Value& reasons);
    // The whole number an age reads as: optional sign, then digits only.
    static std::optional<qint64> wholeAge(const QString& age);
};

} // namespace wyvra
