/*
 * Keeps one user's profile values in two places: as JSON text in the shared defaults and as a
 * decoded list in a process-wide cache. A write checks and encodes everything first, then stores
 * the text, then replaces the cache. A read answers from the cache while its scope is the current
 * user's; otherwise it decodes the stored text or derives a list from the profile texts, and
 * caches the result. Decoding and defaults access happen outside the mutex.
 */
#include "Wyvra/appgroup/ProfileValues.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"

#include <nlohmann/json.hpp>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

struct CachedValues {
    QString scope;
    QList<ProfileValue> values;
};

// The profile-values lock: held only to copy or replace the pair.
std::mutex profileValuesLock;
// Unset until the first write or reload. A cached empty list still counts as an answer, so a user
// without values does not cause a reload on each call.
std::optional<CachedValues> cache;

void replaceCache(const QString& scope, const QList<ProfileValue>& values)
{
    std::lock_guard guard(profileValuesLock);
    cache = CachedValues{scope, values};
}

// Keeps the order of the array and drops what fromDictionary refuses: three objects of which the
// second has a blank value give two values.
QList<ProfileValue> valuesFrom(const json::Value& array)
{
    QList<ProfileValue> values;
    for (const json::Value& object : array) {
        if (auto value = ProfileValue::fromDictionary(object))
            values.append(std::move(*value));
    }
    return values;
}

// One element of another type rejects the whole array, while an empty array passes.
bool isListOfObjects(const json::Value& value)
{
    if (!value.is_array())
        return false;
    for (const json::Value& element : value) {
        if (!element.is_object())
            return false;
    }
    return true;
}

// The stored list, or nothing when there is none that reads as a list of objects.
std::optional<QList<ProfileValue>> storedValues(const QString& scope)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return std::nullopt;
    const auto data = defaults->data(QString::fromLatin1(profileValuesKey) + u'_' + scope);
    if (!data)
        return std::nullopt;
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // tested below.
    const auto parsed = json::Value::parse(data->cbegin(), data->cend(), nullptr, false);
    if (parsed.is_discarded() || !isListOfObjects(parsed))
        return std::nullopt;
    return valuesFrom(parsed);
}

ProfileValue accountValue(ProfileValue::Kind kind, const QString& text)
{
    ProfileValue value;
    value.kind = kind;
    value.value = text;
    value.source = QString::fromLatin1(ProfileValue::accountSource);
    return value;
}

} // namespace

std::optional<json::Error> setProfileValues(const QList<json::Value>& objects)
{
    json::Value array = json::Value::array();
    for (qsizetype index = 0; index < objects.size(); ++index) {
        if (!objects[index].is_object())
            return json::Error{u"profile values[%1]: expected an object"_s.arg(index)};
        array.push_back(objects[index]);
    }
    std::string text;
    // dump() throws on invalid UTF-8. It runs before the defaults and the cache are touched, so an
    // error leaves both as they were.
    try {
        text = array.dump();
    } catch (const json::Value::exception& error) {
        return json::Error{u"profile values: %1"_s.arg(QString::fromUtf8(error.what()))};
    }

    // Asked for once, so that the stored key and the cache entry name the same user.
    const QString scope = userScope();
    if (const auto defaults = sharedDefaults())
        defaults->setData(QString::fromLatin1(profileValuesKey) + u'_' + scope, QByteArray::fromStdString(text));
    replaceCache(scope, valuesFrom(array));
    return std::nullopt;
}

QList<ProfileValue> profileValues()
{
    // Copied out so that the lock is released before reloadProfileValues(), which takes the same
    // non-recursive mutex through replaceCache().
    std::optional<CachedValues> cached;
    {
        std::lock_guard guard(profileValuesLock);
        cached = cache;
    }
    // None of our programs runs as an app extension, so the cache always answers to the current user.
    if (cached && cached->scope == userScope())
        return cached->values;
    return reloadProfileValues();
}

QList<ProfileValue> reloadProfileValues()
{
    const QString scope = userScope();
    auto stored = storedValues(scope);
    // A stored empty list is kept as it is; the fallback stands in only when storedValues() gives
    // nothing.
    QList<ProfileValue> values = stored ? std::move(*stored) : fallbackProfileValues();
    replaceCache(scope, values);
    return values;
}

QList<ProfileValue> fallbackProfileValues()
{
    using Kind = ProfileValue::Kind;
    QList<ProfileValue> values;
    if (const auto name = profileDisplayName()) {
        values.append(accountValue(Kind::name, *name));
        // "Ann May Stone" gives the given name "Ann" and the family name "May Stone"; a single
        // word gives the full name only.
        const QStringList pieces = name->split(u' ', Qt::SkipEmptyParts);
        if (pieces.size() >= 2) {
            values.append(accountValue(Kind::givenName, pieces.constFirst()));
            values.append(accountValue(Kind::familyName, pieces.mid(1).join(u' ')));
        }
    }
    if (const QString email = profileEmail().trimmed(); !email.isEmpty())
        values.append(accountValue(Kind::email, email.toLower()));
    if (const QString phone = profilePhone().trimmed(); !phone.isEmpty())
        values.append(accountValue(Kind::phone, phone));
    return values;
}

void resetProfileValuesForTesting()
{
    std::lock_guard guard(profileValuesLock);
    cache.reset();
}

} // namespace wyvra::WyvraDataService
