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

// Stores the record, or removes the key for nothing (also when the record cannot be encoded).
// False when nothing was stored.
template <typename T>
bool writeRecord(const QString& key, const std::optional<T>& record)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return false;
    if (record) {
        const QByteArray data = json::encode(*record);
        if (!data.isEmpty())
            return defaults->setData(key, data);
    }
    defaults->remove(key);
    return false;
}

} // namespace wyvra::WyvraDataService
