#pragma once

#include <QtGlobal>

#include <functional>

class QThreadPool;

namespace wyvra::platform {

// Runs work(i) for every i in [0, count) on the calling thread and on threads of `pool` that are
// idle right now, and returns when all of them are done. The caller does every index no helper
// has taken and waits only for indexes already being worked on, never for work still queued: it
// may be called from a thread of the same pool, or from the main thread while the pool is full,
// and finishes (on the caller alone if need be). `work` neither throws nor waits on the pool.
// Without a pool the helpers come from the long-work pool, never from Qt's global one.
void parallelFor(qsizetype count, const std::function<void(qsizetype)>& work, QThreadPool* pool = nullptr);

} // namespace wyvra::platform
