/*
 * Converts between QVariant values and JSON. encode calls itself for the elements of lists and
 * maps and sends numbers through number(), so nested values follow the same rules at any depth.
 * decode does not descend, so a list or map that was encoded does not come back.
 */
#include "Wyvra/telemetry/AnyCodable.h"

#include "platform/json/JsonValue.h"

#include <QMetaType>

#include <cmath>
#include <limits>

namespace wyvra::AnyCodable {

namespace {

// A type missing from this list, such as QMetaType::Char, falls through in encode and becomes
// null.
bool isNumber(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

json::Value number(const QVariant& value)
{
    const int typeId = value.metaType().id();
    // Handled apart because a qint64 cannot hold the upper half of the range: 2^63 - 1 stays an
    // integer, 2^63 is written as a double.
    if (typeId == QMetaType::ULongLong || typeId == QMetaType::ULong) {
        const qulonglong whole = value.toULongLong();
        if (whole <= qulonglong(std::numeric_limits<qint64>::max()))
            return qint64(whole);
        return double(whole);
    }
    if (typeId != QMetaType::Double && typeId != QMetaType::Float)
        return value.toLongLong();
    const double real = value.toDouble();
    // A number JSON cannot write would make the whole batch unwritable: it travels as null.
    if (!std::isfinite(real))
        return nullptr;
    // 2^63 itself is not an int64; everything in [-2^63, 2^63) converts exactly when it is whole.
    constexpr double limit = 9223372036854775808.0;
    // 2.0 becomes 2, 2.5 stays as it is, and 1e19 is whole but past the limit, so it stays a
    // double. The range has to be tested before the cast, which is undefined for a value that does
    // not fit.
    if (real >= -limit && real < limit && std::trunc(real) == real)
        return static_cast<qint64>(real);
    return real;
}

} // namespace

json::Value encode(const QVariant& value)
{
    const int typeId = value.metaType().id();
    if (typeId == QMetaType::Bool)
        return value.toBool();
    if (isNumber(typeId))
        return number(value);
    if (typeId == QMetaType::QString)
        return value.toString();
    if (typeId == QMetaType::QVariantList || typeId == QMetaType::QStringList) {
        json::Value array = json::Value::array();
        for (const QVariant& element : value.toList())
            array.push_back(encode(element));
        return array;
    }
    // toMap also turns a hash into a map, and the map overload calls back here for each value.
    if (typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantHash)
        return encode(value.toMap());
    return nullptr;
}

json::Value encode(const QVariantMap& map)
{
    json::Value object = json::Value::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[it.key().toStdString()] = encode(it.value());
    return object;
}

QVariant decode(const json::Value& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string&>());
    if (value.is_number_integer()) {
        // Unsigned values reach this branch too; one above 2^63 - 1 does not fit a qint64 and
        // comes back as a double, possibly rounded.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return value.get<double>();
        return qint64(value.get<std::int64_t>());
    }
    if (value.is_number_float())
        return value.get<double>();
    return {};
}

} // namespace wyvra::AnyCodable
