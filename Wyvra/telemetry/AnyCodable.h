#pragma once

#include "platform/json/Value.h"

#include <QVariant>
#include <QVariantMap>

// Dynamically typed metadata values as the activity reports carry them. Encoding, first rule that
// applies: a bool; a number, written as an integer when it is exactly a 64-bit integer (2.0 → 2),
// else as a floating-point number; a text; a list; a map; anything else (a date, a number JSON
// cannot write) is null. Decoding tries a bool, a text, a 64-bit integer and a double; anything
// else (null, an array, an object) is a null value.
namespace wyvra::AnyCodable {

json::Value encode(const QVariant& value);
// A map entry by entry, each value by the rules above.
json::Value encode(const QVariantMap& map);

QVariant decode(const json::Value& value);

} // namespace wyvra::AnyCodable
