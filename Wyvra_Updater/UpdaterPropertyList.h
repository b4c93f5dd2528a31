#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// The updater's own reader and writer of XML property lists (version 1.0): bool, integer, real,
// string, date, data, array and dict. It shares no code with the application's.
namespace wyvra::updater::PropertyList {

std::optional<QByteArray> write(const QVariantMap& dictionary);
// Nothing when the bytes are not an XML property list (or nest deeper than 32 levels).
std::optional<QVariant> read(const QByteArray& bytes);

} // namespace wyvra::updater::PropertyList
