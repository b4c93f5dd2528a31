#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace wyvra {

// Usage events, buffered and sent in batches. Until telemetry lands, events go nowhere.
class ActivityTracker : public ServiceSeam<ActivityTracker> {
public:
    virtual void track(const QString& type, const std::optional<QString>& subtype, const QVariantMap& metadata)
    {
        Q_UNUSED(type);
        Q_UNUSED(subtype);
        Q_UNUSED(metadata);
    }
    virtual void flush() {}
};

} // namespace wyvra
