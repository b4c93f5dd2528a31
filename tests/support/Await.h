#pragma once

#include "tests/support/EventLoopWait.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace wyvra::testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds defaultWait = 15s;

// Thrown (after the failure is recorded) when a task does not finish in time, so the test stops
// instead of hanging; GoogleTest reports it with the test.
struct AwaitTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace detail {

template<class T>
struct AwaitState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template<class T>
QCoro::Task<> finish(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

} // namespace detail

// Runs the event loop until the task finishes and gives its value (or rethrows what it threw).
// When it does not finish within the timeout the test fails.
template<class T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds timeout = defaultWait)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::finish(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        ADD_FAILURE() << "task did not finish within " << timeout.count() << " ms";
        throw AwaitTimeout("task did not finish in time");
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace wyvra::testing
