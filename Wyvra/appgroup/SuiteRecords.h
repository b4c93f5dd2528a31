#pragma once

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"

#include <QList>
#include <QString>

#include <optional>

// Records kept as JSON data under one key of the suite: the shape every area's accessors share.
namespace wyvra::WyvraDataService {

// The record under the key; nothing without a suite, when unset, or when it does not decode.
template <typename T>
std::optional<T> readRecord(const QString& key)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return std::nullopt;
    const auto data = defaults->data(key);
    if (!data)
        return std::nullopt;
    return json::decode<T>(*data).toOptional();
}

// A list of records under the key, element by element: one bad element does not cost the others.
template <typename T>
QList<T> readRecordList(const QString& key)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return {};
    const auto data = defaults->data(key);
    if (!data)
        return {};
    return json::decodeEach<T>(*data).toOptional().value_or(json::DecodedList<T>{}).values;
}

// Stores the record; a record that cannot be encoded stores nothing and leaves the key as it was.
// False when nothing was stored.
template <typename T>
bool storeRecord(const QString& key, const T& record)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return false;
    const QByteArray data = json::encode(record);
    return !data.isEmpty() && defaults->setData(key, data);
}

// Removes the key (nothing without a suite).
inline void removeKey(const QString& key)
{
    if (const auto defaults = sharedDefaults())
        defaults->remove(key);
}

// Stores the record, or removes the key for nothing. False when nothing was stored.
template <typename T>
bool writeRecord(const QString& key, const std::optional<T>& record)
{
    if (record)
        return storeRecord(key, *record);
    removeKey(key);
    return false;
}

inline void synchronizeSuite()
{
    if (const auto defaults = sharedDefaults())
        defaults->synchronize();
}

} // namespace wyvra::WyvraDataService
