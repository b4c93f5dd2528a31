#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace wyvra {

// Share links for notes and documents. Until sharing lands, no link is made (every request gives
// nothing) and no link counts as active.
class ShareService : public ServiceSeam<ShareService> {
public:
    struct LinkRequest {
        QString kind;       // "doc"
        QString clientUuid; // the entry's id as text
        QString title;      // left out of the request when empty
        QString body;
        QString format;     // "plain"
    };
    // The link's deep link, nothing on any failure.
    virtual QCoro::Task<std::optional<QString>> createLink(LinkRequest request);
    // A link sent from this device for the entry that has not expired.
    virtual bool hasActiveLink(const QString& clientUuid);
};

inline QCoro::Task<std::optional<QString>> ShareService::createLink(LinkRequest)
{
    co_return std::nullopt;
}

inline bool ShareService::hasActiveLink(const QString&)
{
    return false;
}

// Asks whether to stop the links sent from this device for an entry, stops them and says how that
// went. Until sharing lands there is never a link to stop, so nothing is shown.
class StopSharingFlow : public ServiceSeam<StopSharingFlow> {
public:
    virtual void present(QWidget* parent, const QString& clientUuid);
};

inline void StopSharingFlow::present(QWidget*, const QString&) {}

} // namespace wyvra
