#pragma once

// How asynchronous calls are written here.
//
// - An asynchronous operation returns QCoro::Task<T> and is awaited with co_await. A task starts
//   running as soon as it is called (QCoro tasks are eager) and keeps running when the caller
//   drops it, so a caller that does not need the result may simply call it.
// - A coroutine started on the main thread stays there across co_await on Qt objects (network
//   replies, timers, signals). Work that must not block the main thread goes to a SerialQueue
//   and comes back with co_await queue.run(...); other threads come back with
//   co_await MainThread::resume().
// - A failure is the service's own error type; an exception thrown inside a task is rethrown
//   at its co_await.
// - A caller that is not a coroutine attaches a continuation with QCoro::connect(task, context,
//   callback), which is skipped when the context is gone.
// - Pauses: co_await QCoro::sleepFor(duration) (QCoro/QCoroTimer).
// - Tests wait for a task with wyvra::testing::await (tests/support/Await.h), which fails the
//   test instead of hanging when the task does not finish.

#include "platform/time/MainThread.h"
#include "platform/time/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
