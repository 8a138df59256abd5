#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "packages/base/src/task_context.hpp"

namespace zantrove {

namespace asio = boost::asio;

using Duration = std::chrono::steady_clock::duration;

struct RuntimeOptions {
    // Threads that run the io_context; 0 means max(2, hardware threads).
    std::size_t worker_threads = 0;
    // Threads of the blocking pool; 0 means the default (16).
    std::size_t blocking_threads = 0;
};

// The async runtime: one io_context run by several worker threads, and a pool of threads for blocking work
// (files, locks, processes, the credential store). A process normally has one, owned by the desktop framework;
// tests make their own.
//
// Coroutines and GCC 12: an aggregate temporary made inside a co_await expression is destroyed twice (heap
// corruption). That covers a lambda with captures and any aggregate (a struct without constructors) built there
// with {...} or (...) when it has members with destructors. Name it first:
//     auto write = [path, bytes] { write_atomically(path, bytes); };   // not inside the co_await
//     co_await spawn_blocking(std::move(write));
// Captureless lambdas, reference captures ([&]), classes with constructors and values returned by functions are
// safe.
//
// Code running as a task of the runtime reaches it through its executor: spawn_blocking, on_main, with_timeout and
// sleep_for need no argument. Code outside a task is handed the Runtime (or its executor) by whoever owns it, and
// starts tasks with spawn_detached (base/task.hpp) or asio::co_spawn on task_executor(...) (base/task_context.hpp).
class Runtime {
public:
    // Hands a callable to the UI main thread, which runs it once. Installed by the desktop framework.
    using MainPoster = std::function<void(std::function<void()>)>;

    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();  // shutdown()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The io_context's own executor: for timers and sockets, and as the base of task_executor(). Tasks are not
    // meant to be co_spawned on it directly (they would share no strand and carry no context).
    asio::any_io_executor executor() const;
    std::size_t worker_threads() const;

    // Installs the on_main hook; an empty function removes it. Without a hook, on_main work runs on one dedicated
    // thread of the runtime that stands in for the main thread (in order, one call at a time): headless use and
    // tests need no UI loop.
    void set_main_poster(MainPoster poster);
    // Runs fn on the main thread (through the hook) or on the stand-in thread. fn may be dropped unrun only when
    // the main thread has gone away.
    void post_to_main(std::function<void()> fn);

    // Runs job on the blocking pool without waiting for it (spawn_blocking is the usual way in).
    void post_blocking(std::function<void()> job);

    // Stops the io_context (tasks still suspended are abandoned), joins its threads, then lets the blocking pool
    // finish what it was given and joins it. Idempotent. The runtime's executor must not be used afterwards.
    void shutdown();

    // The runtime whose io_context runs `executor`. Throws std::logic_error for any other executor.
    static Runtime& of(const asio::any_io_executor& executor);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Runs fn() on the blocking pool and resumes on the calling task with its result, or rethrows its exception (the
// caller wraps it with its own message). fn sees no task context. When the caller is cancelled (for example by
// with_timeout) it stops waiting at once with boost::system::system_error(operation_aborted); fn runs on to its end
// and its result is dropped.
template <typename Fn>
auto spawn_blocking(Fn fn) -> asio::awaitable<std::remove_cvref_t<std::invoke_result_t<Fn&>>>;

// Runs fn() on the UI main thread (see Runtime::set_main_poster) and resumes on the calling task with its result or
// rethrows its exception. Cancellation of the caller stops the wait, not fn. When the main thread drops fn unrun,
// fails with Error("The main thread did not run the call.").
template <typename Fn>
auto on_main(Fn fn) -> asio::awaitable<std::remove_cvref_t<std::invoke_result_t<Fn&>>>;

// Runs op under a time limit. When the limit passes first, op is cancelled (per-operation cancellation: every
// operation under a limit must honour it, or the limit does not hold), its end is awaited, and TimeoutError(message)
// is thrown, with the cause of op's AbandonedError as its cause when op ended with one. op's own failure passes through
// unchanged. Cancellation of the caller reaches op.
template <typename T>
asio::awaitable<T> with_timeout(Duration limit, asio::awaitable<T> op, std::string message);

// Waits for `duration` on the runtime's timers. Cancellable.
asio::awaitable<void> sleep_for(Duration duration);

// -- implementation --

namespace detail {

// The outcome of a call: a value, or the exception it threw.
template <typename T>
class Outcome {
public:
    template <typename Fn>
    void capture(Fn& fn) noexcept {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
            } else {
                value_.emplace(fn());
            }
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    void fail(std::exception_ptr error) noexcept { error_ = std::move(error); }
    T take() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<T>) return std::move(*value_);
    }

private:
    std::exception_ptr error_;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value_{};
};

// A call to run elsewhere: run() computes and stores the outcome; abandon() records that it never ran.
class Call {
public:
    virtual ~Call() = default;
    virtual void run() noexcept = 0;
    virtual void abandon(std::exception_ptr error) noexcept = 0;
};

template <typename Fn>
class CallOf final : public Call {
public:
    using Result = std::remove_cvref_t<std::invoke_result_t<Fn&>>;
    explicit CallOf(Fn fn) : fn_(std::move(fn)) {}
    void run() noexcept override {
        outcome_.capture(*fn_);
        fn_.reset();  // release what fn holds on the thread that ran it
    }
    void abandon(std::exception_ptr error) noexcept override { outcome_.fail(std::move(error)); }
    Result take() { return outcome_.take(); }

private:
    std::optional<Fn> fn_;
    Outcome<Result> outcome_;
};

asio::awaitable<void> run_on_blocking_pool(std::shared_ptr<Call> call);
asio::awaitable<void> run_on_main(std::shared_ptr<Call> call);
asio::awaitable<void> race_with_timer(Duration limit, asio::awaitable<void> op, std::string message);

}  // namespace detail

template <typename Fn>
auto spawn_blocking(Fn fn) -> asio::awaitable<std::remove_cvref_t<std::invoke_result_t<Fn&>>> {
    auto call = std::make_shared<detail::CallOf<Fn>>(std::move(fn));
    co_await detail::run_on_blocking_pool(call);
    co_return call->take();
}

template <typename Fn>
auto on_main(Fn fn) -> asio::awaitable<std::remove_cvref_t<std::invoke_result_t<Fn&>>> {
    auto call = std::make_shared<detail::CallOf<Fn>>(std::move(fn));
    co_await detail::run_on_main(call);
    co_return call->take();
}

template <typename T>
asio::awaitable<T> with_timeout(Duration limit, asio::awaitable<T> op, std::string message) {
    if constexpr (std::is_void_v<T>) {
        co_await detail::race_with_timer(limit, std::move(op), std::move(message));
    } else {
        std::optional<T> result;
        co_await detail::race_with_timer(limit, detail::store_result(std::move(op), &result), std::move(message));
        co_return std::move(*result);
    }
}

}  // namespace zantrove
