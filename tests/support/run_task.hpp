#pragma once

#include <exception>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task_context.hpp"

namespace zantrove::testing {

namespace detail {

template <typename T>
asio::awaitable<void> fulfil(asio::awaitable<T> op, std::shared_ptr<std::promise<T>> promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            promise->set_value();
        } else {
            promise->set_value(co_await std::move(op));
        }
    } catch (...) {
        promise->set_exception(std::current_exception());
    }
}

}  // namespace detail

// Runs `op` as a task of `runtime` (with `context` as its task context) and blocks the calling thread until it
// ends: returns its value or rethrows its failure.
template <typename T>
T run_task(Runtime& runtime, asio::awaitable<T> op, TaskContextPtr context = nullptr) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(task_executor(runtime.executor(), std::move(context)),
                   detail::fulfil<T>(std::move(op), std::move(promise)), asio::detached);
    return future.get();
}

}  // namespace zantrove::testing
