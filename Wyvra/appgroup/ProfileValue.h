#pragma once

#include "platform/json/EnumNames.h"
#include "platform/json/Field.h"
#include "platform/json/Value.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <tuple>

namespace wyvra {

// One personal value (an e-mail address, a name, ...) that Wyvra Assistant offers when it fills
// form fields in other applications.
struct ProfileValue {
    enum class Kind { email, phone, url, name, givenName, familyName, organization, jobTitle, location, address };

    friend constexpr auto jsonNames(Kind)
    {
        using enum Kind;
        return json::enumNames<Kind>({
            {email, "email"},
            {phone, "phone"},
            {url, "url"},
            {name, "name"},
            {givenName, "givenName"},
            {familyName, "familyName"},
            {organization, "organization"},
            {jobTitle, "jobTitle"},
            {location, "location"},
            {address, "address"},
        });
    }

    static constexpr std::array allKinds = {
        Kind::email, Kind::phone, Kind::url, Kind::name, Kind::givenName, Kind::familyName,
        Kind::organization, Kind::jobTitle, Kind::location, Kind::address,
    };

    // The source of values derived from the account's profile texts, and of stored ones without any.
    static constexpr auto accountSource = "account";
    static constexpr qsizetype maximumValueLength = 256; // characters, after trimming

    Kind kind = Kind::name;
    QString value;
    std::optional<QString> label;
    QString source;
    std::optional<QStringList> alt;

    // A stored or received object as a value: "kind" must name a kind and "value" be a text that is
    // not blank and at most 256 characters once trimmed; other members are taken when they have the
    // right type. Nothing when the object breaks a rule.
    static std::optional<ProfileValue> fromDictionary(const json::Value& object);

    friend bool operator==(const ProfileValue&, const ProfileValue&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("kind", &ProfileValue::kind),
        json::field("value", &ProfileValue::value),
        json::field("label", &ProfileValue::label),
        json::field("source", &ProfileValue::source),
        json::field("alt", &ProfileValue::alt)};
};

} // namespace wyvra
