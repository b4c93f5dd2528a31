/*
 * Turns a JSON object into a ProfileValue, or into nothing when the kind or value is unusable.
 * Those two members are required and checked first; a malformed alt, label or source never rejects
 * the object, but is left out or, for source, replaced by the default.
 */
#include "Wyvra/appgroup/ProfileValue.h"

#include <nlohmann/json.hpp>

#include <QTextBoundaryFinder>

namespace wyvra {

namespace {

QString textOf(const json::Value& value)
{
    // The value must already be known to be a string: get_ref throws on any other type.
    return QString::fromStdString(value.get_ref<const std::string&>());
}

const json::Value* memberOf(const json::Value& object, const char* key)
{
    // The pointer refers into the object and is valid only as long as that member is. A member
    // holding JSON null still gives a pointer, so callers check the type too.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// What a reader counts as characters: an accented letter or an emoji is one, whatever its code units.
bool isWithinLength(const QString& text, qsizetype maximum)
{
    // A character takes at least one code unit, so a text this short passes without the boundary
    // search.
    if (text.size() <= maximum)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each step ends one character, and -1 marks the end of the text. With a maximum of 2, the
    // third step returns false without scanning the rest.
    while (finder.toNextBoundary() != -1) {
        if (++count > maximum)
            return false;
    }
    return true;
}

// Empty entries are skipped: "a", "", "b" gives "a", "b". A list with a number in it, or with only
// empty texts, gives nothing.
std::optional<QStringList> altOf(const json::Value* member)
{
    if (!member || !member->is_array())
        return std::nullopt;
    QStringList alt;
    for (const auto& element : *member) {
        // A list holding anything but texts is not a list of texts.
        if (!element.is_string())
            return std::nullopt;
        if (QString entry = textOf(element); !entry.isEmpty())
            alt.append(std::move(entry));
    }
    if (alt.isEmpty())
        return std::nullopt;
    return alt;
}

} // namespace

std::optional<ProfileValue> ProfileValue::fromDictionary(const json::Value& object)
{
    if (!object.is_object())
        return std::nullopt;

    const json::Value* kind = memberOf(object, "kind");
    if (!kind || !kind->is_string())
        return std::nullopt;
    const auto parsedKind = json::fromRawValue<Kind>(textOf(*kind));
    if (!parsedKind)
        return std::nullopt;

    const json::Value* value = memberOf(object, "value");
    if (!value || !value->is_string())
        return std::nullopt;
    // Trimming comes first, so surrounding white space neither counts towards the length nor
    // passes for a value.
    const QString trimmed = textOf(*value).trimmed();
    if (trimmed.isEmpty() || !isWithinLength(trimmed, maximumValueLength))
        return std::nullopt;

    ProfileValue result;
    result.kind = *parsedKind;
    result.value = trimmed;
    result.alt = altOf(memberOf(object, "alt"));
    if (const json::Value* label = memberOf(object, "label"); label && label->is_string())
        result.label = textOf(*label);
    const json::Value* source = memberOf(object, "source");
    result.source = source && source->is_string() ? textOf(*source) : QString::fromLatin1(accountSource);
    return result;
}

} // namespace wyvra
