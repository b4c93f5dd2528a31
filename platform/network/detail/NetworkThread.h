#pragma once

#include <functional>

class QObject;
class QThread;

namespace wyvra::platform::detail {

// The one thread on which every session's QNetworkAccessManager, reply and timer lives.
// Started on first use; stopped when the application object goes away, which deletes every
// object connected to its end (see whileRunning).
namespace NetworkThread {

// Calls `use` with the thread and an object living on it, starting the thread on first use.
// The thread keeps running until `use` returns. False, without calling, when there is no
// application object or the network thread has already ended.
bool whileRunning(const std::function<void(QThread* thread, QObject* context)>& use);

} // namespace NetworkThread
} // namespace wyvra::platform::detail
