/*
 * Reads and writes single values of the shared suite, which is asked for in each call that is not
 * handed a store. Reads of texts and strict booleans check the kind of the raw stored object
 * before converting it, and the forms without a store hand the suite to the forms that take one.
 * Moments are kept as a plain number of seconds and checked for range when read back.
 */
#include "Wyvra/appgroup/SuiteValues.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/PropertyList.h"

#include <cmath>

namespace wyvra::WyvraDataService {

using platform::PropertyList::Kind;
using platform::PropertyList::kindOf;

namespace {

// 9999-12-31T23:59:59Z: a larger number is not a date.
constexpr double latestMomentSeconds = 253402300799.0;

} // namespace

std::optional<QString> storedText(const platform::Defaults& store, const QString& key)
{
    const QVariant stored = store.object(key);
    // The kind is checked first because toString() would also turn a stored number 5 into the text
    // "5".
    if (kindOf(stored) != Kind::text)
        return std::nullopt;
    return stored.toString();
}

std::optional<QString> storedText(const QString& key)
{
    const auto defaults = sharedDefaults();
    return defaults ? storedText(*defaults, key) : std::nullopt;
}

void storeText(const QString& key, const QString& text)
{
    if (const auto defaults = sharedDefaults())
        defaults->setString(key, text);
}

bool storedBool(const QString& key)
{
    const auto defaults = sharedDefaults();
    return defaults && defaults->boolValue(key);
}

std::optional<bool> storedBoolean(const platform::Defaults& store, const QString& key)
{
    const QVariant stored = store.object(key);
    if (kindOf(stored) != Kind::boolean)
        return std::nullopt;
    return stored.toBool();
}

std::optional<bool> storedBoolean(const QString& key)
{
    const auto defaults = sharedDefaults();
    return defaults ? storedBoolean(*defaults, key) : std::nullopt;
}

void storeBool(const QString& key, bool value)
{
    if (const auto defaults = sharedDefaults())
        defaults->setBool(key, value);
}

std::optional<QDateTime> storedMoment(const QString& key)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return std::nullopt;
    const double seconds = defaults->doubleValue(key);
    // Written as a negated range so that NaN, which fails both comparisons, reads as none too.
    if (!(seconds > 0 && seconds <= latestMomentSeconds))
        return std::nullopt;
    // Rounded rather than cut, so that a product just under a whole millisecond does not lose one;
    // 1.5 seconds gives 1500.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

void storeMoment(const QString& key, const std::optional<QDateTime>& moment)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    // An invalid moment is written as 0, just like a missing one, and storedMoment() reads 0 as
    // none.
    const double seconds = moment && moment->isValid() ? double(moment->toMSecsSinceEpoch()) / 1000.0 : 0.0;
    defaults->setDouble(key, seconds);
}

} // namespace wyvra::WyvraDataService
