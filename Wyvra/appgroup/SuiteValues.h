#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace wyvra::platform {
class Defaults;
}

// Typed reads and writes of single suite keys for the accessors of every area: without a suite a
// read gives nothing (the caller's default) and a write does nothing. None of these uses the flag
// cache. The forms taking a store read that store instead (the standard defaults, or a suite
// already in hand).
namespace wyvra::WyvraDataService {

// Only a stored text: a number or any other type under a text key reads as unset.
std::optional<QString> storedText(const platform::Defaults& store, const QString& key);
std::optional<QString> storedText(const QString& key);
void storeText(const QString& key, const QString& text);

// The platform's boolean of the key: false when unset, other types converted.
bool storedBool(const QString& key);
// Only a stored boolean: any other type reads as unset, for keys whose default is true.
std::optional<bool> storedBoolean(const platform::Defaults& store, const QString& key);
std::optional<bool> storedBoolean(const QString& key);
void storeBool(const QString& key, bool value);

// A moment kept as seconds since 1970: a number above 0, up to the last second of the year 9999,
// is that moment; anything else reads as none. Storing none writes 0 rather than removing the key.
std::optional<QDateTime> storedMoment(const QString& key);
void storeMoment(const QString& key, const std::optional<QDateTime>& moment);

} // namespace wyvra::WyvraDataService
