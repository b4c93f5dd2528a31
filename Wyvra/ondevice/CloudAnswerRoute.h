#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace wyvra {

// How the on-device service reaches the backend's AI proxy when no local engine answers. The
// cloud area sits above this one and installs the real route when the program starts; until then
// there is no route and every call fails.
class CloudAnswerRoute : public ServiceSeam<CloudAnswerRoute> {
public:
    // Streams the proxy's answer to `text` as a request of `type`, with the user's shared personal
    // context let in (and, for `assistant`, the AI memory of the assistant). Each piece reaches
    // onDelta on the main thread, a restart of the stream onReset. Gives whether the answer
    // finished (false: cut off); throws when the request fails.
    virtual QCoro::Task<bool> streamAnswer(QString text, WyvraDataService::AIRequestType type,
                                           std::function<void(const QString& delta)> onDelta,
                                           std::function<void()> onReset);
};

} // namespace wyvra
