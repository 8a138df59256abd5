#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove {

// Runs one blocking step on the blocking pool (spawn_blocking) and gives its value. The step's own failure passes
// up unchanged; a pool task that ends without the step's outcome (its wait cancelled, say) fails with
// `task_failure` over the way it ended. The step returns a value (not void).
template <typename Fn>
auto blocking_step(Fn fn, std::string task_failure) -> asio::awaitable<std::invoke_result_t<Fn&>> {
    using Result = std::invoke_result_t<Fn&>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Awaitables and function objects are named locals rather than temporaries of the co_await expression: GCC 12
    // destroys such temporaries twice.
    auto job = [fn = std::move(fn)]() mutable {
        Outcome inner;
        try {
            inner.value.emplace(fn());
        } catch (...) {
            inner.error = std::current_exception();
        }
        return inner;
    };
    auto pending = spawn_blocking(std::move(job));
    Outcome outcome;
    try {
        outcome = co_await std::move(pending);
    } catch (...) {
        rethrow_with(std::move(task_failure));
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

}  // namespace zantrove
