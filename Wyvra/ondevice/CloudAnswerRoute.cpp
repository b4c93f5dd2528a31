/*
 * The base route refuses each request; co_return makes this a coroutine, so the throw surfaces
 * when the task is awaited.
 */
#include "Wyvra/ondevice/CloudAnswerRoute.h"

#include <stdexcept>

namespace wyvra {

QCoro::Task<bool> CloudAnswerRoute::streamAnswer(QString, WyvraDataService::AIRequestType, std::function<void(const QString&)>,
                                                 std::function<void()>)
{
    throw std::runtime_error("no route to the AI proxy");
    co_return false;
}

} // namespace wyvra
