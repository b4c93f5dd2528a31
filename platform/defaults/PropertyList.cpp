/*
 * Defines which QVariant values a defaults store may hold and converts them to and from CBOR.
 * kindOf() classifies one level, and toCbor() builds on it to walk nested arrays and dictionaries;
 * fromCbor() is the way back. Encoding, validation and normalization all go through toCbor(), so
 * they accept exactly the same values. Both directions are all or nothing: one bad element
 * anywhere inside refuses the whole value.
 */
#include "platform/defaults/PropertyList.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QStringList>

#include <limits>

namespace wyvra::platform::PropertyList {

namespace {

// Dates are stored as ISO 8601 text with milliseconds, which holds years 1 to 9999.
bool isStorableDate(const QDateTime& date)
{
    return date.isValid() && date.date().year() >= 1 && date.date().year() <= 9999;
}

// Recurses through containers, and an empty result from any depth travels up to the caller. An
// invalid QVariant inside a list is therefore refused as well, since its kind is unset.
std::optional<QCborValue> toCbor(const QVariant& value)
{
    switch (kindOf(value)) {
    case Kind::boolean:
        return QCborValue(value.toBool());
    case Kind::integer:
        return QCborValue(value.toLongLong());
    case Kind::real:
        return QCborValue(value.toDouble());
    case Kind::text:
        return QCborValue(value.toString());
    case Kind::data:
        return QCborValue(value.toByteArray());
    case Kind::date:
        return QCborValue(value.toDateTime().toUTC());
    case Kind::array: {
        QCborArray array;
        // kindOf() gives both list types the same kind. A QStringList holds nothing but texts, so
        // its elements need no check of their own.
        if (value.typeId() == QMetaType::QStringList) {
            for (const QString& text : value.toStringList())
                array.append(text);
            return QCborValue(array);
        }
        for (const QVariant& element : value.toList()) {
            std::optional<QCborValue> encoded = toCbor(element);
            if (!encoded)
                return std::nullopt;
            array.append(*encoded);
        }
        return QCborValue(array);
    }
    case Kind::dictionary: {
        QCborMap map;
        const QVariantMap entries = value.toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            std::optional<QCborValue> encoded = toCbor(it.value());
            if (!encoded)
                return std::nullopt;
            map.insert(it.key(), *encoded);
        }
        return QCborValue(map);
    }
    case Kind::unset:
    case Kind::unsupported:
        break;
    }
    return std::nullopt;
}

// An invalid QVariant means failure here. Empty arrays and maps are not affected, because a
// QVariant holding an empty list or map is still valid.
QVariant fromCbor(const QCborValue& value)
{
    switch (value.type()) {
    case QCborValue::False:
    case QCborValue::True:
        return value.toBool();
    case QCborValue::Integer:
        // toInteger() gives a qint64, so an int 5 that was encoded comes back as a qint64 5.
        // Integers and doubles keep separate CBOR types, so 5.0 stays a double.
        return value.toInteger();
    case QCborValue::Double:
        return value.toDouble();
    case QCborValue::String:
        return value.toString();
    case QCborValue::ByteArray:
        return value.toByteArray();
    case QCborValue::DateTime:
        return value.toDateTime().toUTC();
    case QCborValue::Array: {
        QVariantList list;
        const QCborArray array = value.toArray();
        list.reserve(array.size());
        for (const QCborValue& element : array) {
            QVariant decoded = fromCbor(element);
            if (!decoded.isValid())
                return {};
            list.append(std::move(decoded));
        }
        return list;
    }
    case QCborValue::Map: {
        QVariantMap map;
        const QCborMap entries = value.toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            QVariant decoded = fromCbor(it.value());
            // CBOR allows keys of any type but a QVariantMap only has text keys, so a map with
            // another key type is refused whole.
            if (!it.key().isString() || !decoded.isValid())
                return {};
            map.insert(it.key().toString(), std::move(decoded));
        }
        return map;
    }
    default: // null, undefined, simple values, other tags: never written by a store of ours
        return {};
    }
}

} // namespace

Kind kindOf(const QVariant& value)
{
    if (!value.isValid())
        return Kind::unset;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Kind::boolean;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::integer;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // The integer kind is read with toLongLong() elsewhere, so an unsigned value must fit in a
        // qint64: 9223372036854775807 is an integer, 9223372036854775808 is unsupported.
        return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max()) ? Kind::integer
                                                                                  : Kind::unsupported;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::real;
    case QMetaType::QString:
        return Kind::text;
    case QMetaType::QByteArray:
        return Kind::data;
    case QMetaType::QDateTime:
        // The kind depends on the value as well as the type: an invalid QDateTime, or one in the
        // year 10000, is unsupported.
        return isStorableDate(value.toDateTime()) ? Kind::date : Kind::unsupported;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::array;
    case QMetaType::QVariantMap:
        return Kind::dictionary;
    default:
        return Kind::unsupported;
    }
}

bool isValid(const QVariant& value)
{
    // The stored form exists exactly for property-list values, all the way down.
    return toCbor(value).has_value();
}

std::optional<QByteArray> encode(const QVariant& value)
{
    std::optional<QCborValue> cbor = toCbor(value);
    if (!cbor)
        return std::nullopt;
    return cbor->toCbor();
}

// An invalid result stands for both malformed CBOR and well-formed CBOR of a type outside the
// model, such as null; the caller cannot tell them apart.
QVariant decode(const QByteArray& bytes)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError)
        return {};
    return fromCbor(value);
}

// Goes through the CBOR value tree without writing and parsing bytes. A float comes out as a
// double and a QStringList as a QVariantList.
QVariant normalized(const QVariant& value)
{
    std::optional<QCborValue> cbor = toCbor(value);
    return cbor ? fromCbor(*cbor) : QVariant();
}

} // namespace wyvra::platform::PropertyList
