#pragma once

#include "Wyvra/ondevice/CloudAnswerRoute.h"

// The on-device service's way to the backend's AI proxy, put in place when the program starts: the
// on-device area sits below this one and only knows the route's interface.
namespace wyvra::CloudAIService {

class ProxyAnswerRoute final : public CloudAnswerRoute {
public:
    QCoro::Task<bool> streamAnswer(QString text, WyvraDataService::AIRequestType type,
                                   std::function<void(const QString& delta)> onDelta,
                                   std::function<void()> onReset) override;
};

// Installs one route for the rest of the process.
void installOnDeviceRoute();

} // namespace wyvra::CloudAIService
