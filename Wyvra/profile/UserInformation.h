#pragma once

#include "platform/json/JsonValue.h"

#include <QString>
#include <QStringList>

// What the user tells Wyvra AI about themselves on the user information page, as the page holds
// it and as it travels to and from the backend.
namespace wyvra {

struct UserInformation {
    QString occupation;
    QString organisation;
    QString location;
    QString websiteUrl;
    QString education;
    QString relationshipStatus;
    QString languagePreference;
    QString interestsText;
    QString hobbiesText;
    QString twitterHandle;
    QString linkedInUrl;
    QString writingTone;

    static const QStringList& relationshipOptions();
    static const QStringList& languageOptions();
    static const QStringList& toneOptions();

    // A comma list's items, trimmed of spaces and tabs, empty ones left out.
    static QStringList splitList(const QString& text);
    // A load answer applied to the fields (the tone also to the device copy).
    void apply(const json::Value& object);
    // The body of a save.
    json::Value body() const;
};

} // namespace wyvra
