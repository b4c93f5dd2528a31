/*
 * Converts between a user's profile fields and the backend's JSON object. apply() fills the fields
 * from an answer and body() builds the object to send, with the same keys. Interests and hobbies
 * are comma-separated text in the fields and arrays in JSON, so they pass through join() one way
 * and splitList() the other. apply() also has an effect outside the object: it writes a received
 * writing tone to the AI preferences.
 */
#include "Wyvra/profile/UserInformation.h"

#include "Wyvra/appgroup/AIPreferences.h"

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// All or nothing: a missing key, another type or a single non-string entry gives no list. An empty
// array does give a list, an empty one, which clears the text in apply().
std::optional<QStringList> stringArray(const json::Value& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        return std::nullopt;
    QStringList items;
    for (const auto& entry : *found) {
        if (!entry.is_string())
            return std::nullopt;
        items << QString::fromStdString(entry.get<std::string>());
    }
    return items;
}

} // namespace

const QStringList& UserInformation::relationshipOptions()
{
    // Built on the first call; the reference stays valid for later callers.
    static const QStringList options{u"Single"_s, u"In a relationship"_s, u"Married"_s, u"Prefer not to say"_s};
    return options;
}

const QStringList& UserInformation::languageOptions()
{
    static const QStringList options{u"English"_s, u"Hindi"_s,  u"Spanish"_s, u"French"_s, u"German"_s,
                                     u"Tamil"_s,   u"Telugu"_s, u"Marathi"_s, u"Other"_s};
    return options;
}

const QStringList& UserInformation::toneOptions()
{
    static const QStringList options{u"Friendly & casual"_s, u"Professional & formal"_s, u"Concise & direct"_s, u"Warm & detailed"_s,
                                     u"Persuasive"_s};
    return options;
}

QStringList UserInformation::splitList(const QString& text)
{
    QStringList items;
    // SkipEmptyParts drops only pieces without any character. " chess, , go " still yields a blank
    // middle piece, which the trimming below empties, leaving "chess" and "go".
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && (piece.at(start) == u' ' || piece.at(start) == u'\t'))
            ++start;
        while (end > start && (piece.at(end - 1) == u' ' || piece.at(end - 1) == u'\t'))
            --end;
        // Blanks inside a piece are kept, so "board games" stays one item.
        if (end > start)
            items << piece.mid(start, end - start);
    }
    return items;
}

void UserInformation::apply(const json::Value& object)
{
    const std::pair<const char*, QString UserInformation::*> texts[] = {
        {"occupation", &UserInformation::occupation},           {"organisation", &UserInformation::organisation},
        {"location", &UserInformation::location},               {"websiteUrl", &UserInformation::websiteUrl},
        {"education", &UserInformation::education},             {"relationshipStatus", &UserInformation::relationshipStatus},
        {"languagePreference", &UserInformation::languagePreference},
    };
    // A missing text clears its field. The lists below behave differently: without a usable array
    // the old text stays.
    for (const auto& [key, member] : texts)
        this->*member = json::textMember(object, key).value_or(QString());
    if (const auto interests = stringArray(object, "interests"))
        interestsText = interests->join(u", "_s);
    if (const auto hobbies = stringArray(object, "hobbies"))
        hobbiesText = hobbies->join(u", "_s);
    if (const auto links = object.find("socialLinks"); links != object.end() && links->is_object()) {
        bool strings = true;
        // One value that is no string, even under a key not used here, leaves both links as they
        // were.
        for (const auto& [key, value] : links->items())
            strings = strings && value.is_string();
        if (strings) {
            // Once the object is accepted, a link missing from it is cleared.
            twitterHandle = json::textMember(*links, "twitter").value_or(QString());
            linkedInUrl = json::textMember(*links, "linkedin").value_or(QString());
        }
    }
    // A missing or empty tone keeps the present one and leaves the preferences alone.
    if (const auto tone = json::textMember(object, "writingTone"); tone && !tone->isEmpty()) {
        writingTone = *tone;
        WyvraDataService::setAIWritingTone(*tone);
    }
}

json::Value UserInformation::body() const
{
    json::Value body = json::Value::object();
    const std::pair<const char*, const QString*> texts[] = {
        {"occupation", &occupation}, {"organisation", &organisation},           {"location", &location},
        {"websiteUrl", &websiteUrl}, {"education", &education},                 {"relationshipStatus", &relationshipStatus},
        {"languagePreference", &languagePreference},
    };
    for (const auto& [key, text] : texts) {
        // An empty field gets no key at all, not an empty string.
        if (!text->isEmpty())
            body[key] = *text;
    }
    const auto list = [](const QStringList& items) {
        json::Value array = json::Value::array();
        for (const QString& item : items)
            array.push_back(item);
        return array;
    };
    // Tested after splitting, so a text of only commas and blanks adds no key.
    if (const QStringList interests = splitList(interestsText); !interests.isEmpty())
        body["interests"] = list(interests);
    if (const QStringList hobbies = splitList(hobbiesText); !hobbies.isEmpty())
        body["hobbies"] = list(hobbies);
    json::Value social = json::Value::object();
    if (!twitterHandle.isEmpty())
        social["twitter"] = twitterHandle;
    if (!linkedInUrl.isEmpty())
        social["linkedin"] = linkedInUrl;
    // With only one link filled in, "socialLinks" holds that one key; with neither it is left out.
    if (!social.empty())
        body["socialLinks"] = social;
    // Sent without an emptiness test, unlike the texts above.
    body["writingTone"] = writingTone;
    return body;
}

} // namespace wyvra
