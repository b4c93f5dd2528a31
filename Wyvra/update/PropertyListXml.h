#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// The XML property-list format (version 1.0) of the files the application and the updater
// exchange. Values: bool, integer (qint64), real (double), string, date (QDateTime, UTC), data
// (QByteArray), array (QVariantList) and dict (QVariantMap).
namespace wyvra::PropertyListXml {

// Nothing when the value holds anything else.
std::optional<QByteArray> write(const QVariant& value);
// Nothing when the bytes are not such a property list (also: nesting deeper than 32 levels).
std::optional<QVariant> read(const QByteArray& bytes);

} // namespace wyvra::PropertyListXml
