#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include "packages/base/src/error.hpp"
#include "packages/base/src/task.hpp"
#include "packages/base/src/task_context.hpp"

namespace zantrove {

// Runs `op` as a task of its own (spawn_detached, carrying the current task context) and waits for it: the task
// outlives its caller, going on to its end when this wait is cancelled (the wait then ends with the cancellation).
// A task that was aborted, or failed with something other than an Error (a fault of the program rather than of the
// work), gives `message` over that failure; the task's own errors pass unchanged.
template <typename T>
asio::awaitable<T> run_to_completion(asio::awaitable<T> op, const char* message) {
    auto executor = co_await asio::this_coro::executor;
    TaskHandle<T> task = spawn_detached(executor, current_task_context(), std::move(op));
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task.result();
            co_return;
        } else {
            co_return co_await task.result();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Our own wait was cancelled: that is the caller's business, not the task's failure.
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
    bool ordinary = false;
    try {
        std::rethrow_exception(failure);
    } catch (const TaskAborted&) {
    } catch (const Error&) {
        ordinary = true;
    } catch (...) {
    }
    if (ordinary) std::rethrow_exception(failure);
    throw Error(message, failure);
}

}  // namespace zantrove
