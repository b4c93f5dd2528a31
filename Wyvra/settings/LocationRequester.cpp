#include "Wyvra/settings/LocationRequester.h"

#include "Wyvra/cloudai/CloudAIServiceNearby.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

LocationRequester::LocationRequester(QObject* parent)
    : QObject(parent)
{
    connect(&m_request, &platform::LocationRequest::locationsDelivered, this, &LocationRequester::didUpdateLocations);
}

void LocationRequester::start()
{
    m_request.requestLocation();
}

void LocationRequester::didUpdateLocations(const QList<platform::LocationFix>& fixes)
{
    if (fixes.isEmpty())
        return;
    const platform::LocationFix newest = fixes.last();
    // A negative accuracy marks an invalid one, as does a value that is not a number.
    std::optional<double> accuracy;
    if (!std::isnan(newest.accuracy) && newest.accuracy >= 0)
        accuracy = newest.accuracy;
    // Not tied to the screen, never awaited: its outcome is not looked at.
    QCoro::connect(CloudAIService::updateLocation(newest.latitude, newest.longitude, accuracy, u"gps"_s), qApp, [] {});
}

} // namespace wyvra
