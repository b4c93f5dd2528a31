#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// The property-list value model of the defaults stores and its stored form (CBOR).
namespace wyvra::platform::PropertyList {

enum class Kind { unset, boolean, integer, real, text, data, date, array, dictionary, unsupported };

// The kind of the value itself (the elements of an array or dictionary are not looked at).
Kind kindOf(const QVariant& value);
// True when the value and everything inside it is a property-list value.
bool isValid(const QVariant& value);

// The stored form; nothing when the value is not a property-list value.
std::optional<QByteArray> encode(const QVariant& value);
// The value as every store gives it back: qint64, double, QString, QByteArray, a QDateTime in
// UTC, QVariantList and QVariantMap. Invalid when the bytes hold anything else.
QVariant decode(const QByteArray& bytes);
// What a store gives back for a value it was given (the same as decode(encode(value))).
QVariant normalized(const QVariant& value);

} // namespace wyvra::platform::PropertyList
