#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "packages/base/src/error.hpp"
#include "packages/base/src/task_context.hpp"

namespace zantrove {

namespace asio = boost::asio;

// A task ended because TaskHandle::abort asked it to. The cause is the failure the abort produced in the task
// (usually boost::system::system_error(operation_aborted)).
class TaskAborted : public Error {
public:
    explicit TaskAborted(std::exception_ptr cause);
};

namespace detail {

template <typename T>
class TaskState;

}  // namespace detail

// The handle of a task started by spawn_detached. Copies share the task. Dropping every handle leaves the task
// running; so does abandoning a wait on result().
template <typename T>
class TaskHandle {
public:
    TaskHandle() = default;

    // Waits for the task's end and gives its value, or rethrows its failure (TaskAborted when abort() stopped it).
    // The value is moved out: only the first result() after a success gets it, later ones throw std::logic_error.
    // Cancelling the wait (with_timeout, an abort of the waiting task) stops only the wait, never the task.
    asio::awaitable<T> result() const;

    // Asks the task to stop: its current or next wait fails with operation_aborted. Safe from any thread; no effect
    // once the task has ended.
    void abort() const;

    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    template <typename U>
    friend TaskHandle<U> spawn_detached(const asio::any_io_executor&, TaskContextPtr, asio::awaitable<U>);

    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `task` at once as a task of its own (own strand, see task_executor) on the execution context of
// `executor`, with `context` as its task context (none by default: pass current_task_context() to carry the
// current one over). The task runs to its end whether or not anyone awaits its result.
template <typename T>
TaskHandle<T> spawn_detached(const asio::any_io_executor& executor, TaskContextPtr context, asio::awaitable<T> task);

template <typename T>
TaskHandle<T> spawn_detached(const asio::any_io_executor& executor, asio::awaitable<T> task) {
    return spawn_detached(executor, nullptr, std::move(task));
}

// Observes every task that ends with a failure (an abort excepted), on the thread where it ended, before the
// failure reaches the task's handle. The logging client installs one so that a programming error escaping a task
// (such as a std::logic_error) leaves a panic report even when nobody reads the handle. Null removes it.
using TaskFailureObserver = void (*)(const std::exception_ptr& failure);
void set_task_failure_observer(TaskFailureObserver observer);

// -- implementation --

namespace detail {

// The part of a task's shared state that does not depend on its result type.
class TaskStateBase : public std::enable_shared_from_this<TaskStateBase> {
public:
    TaskStateBase();
    virtual ~TaskStateBase();
    TaskStateBase(const TaskStateBase&) = delete;
    TaskStateBase& operator=(const TaskStateBase&) = delete;

    void start(const asio::any_io_executor& executor, TaskContextPtr context, asio::awaitable<void> body);
    void finish(std::exception_ptr error) noexcept;
    asio::awaitable<void> wait_finished();
    void abort();
    // After the end: rethrows the task's failure, if any.
    void rethrow_failure() const;

protected:
    mutable std::mutex mutex_;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
    bool done_ = false;
    bool abort_requested_ = false;
    std::exception_ptr error_;
};

template <typename T>
class TaskState : public TaskStateBase {
public:
    void set_value(T value) {
        std::lock_guard lock(mutex_);
        value_.emplace(std::move(value));
    }
    T take() {
        rethrow_failure();
        std::lock_guard lock(mutex_);
        if (!value_) throw std::logic_error("The task's result was already taken.");
        T value = std::move(*value_);
        value_.reset();
        return value;
    }

private:
    std::optional<T> value_;
};

template <>
class TaskState<void> : public TaskStateBase {
public:
    void take() { rethrow_failure(); }
};

template <typename T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> task) {
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->set_value(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    state->finish(std::move(error));
}

}  // namespace detail

template <typename T>
asio::awaitable<T> TaskHandle<T>::result() const {
    auto state = state_;
    if (!state) throw std::logic_error("The task handle is empty.");
    co_await state->wait_finished();
    co_return state->take();
}

template <typename T>
void TaskHandle<T>::abort() const {
    if (state_) state_->abort();
}

template <typename T>
TaskHandle<T> spawn_detached(const asio::any_io_executor& executor, TaskContextPtr context, asio::awaitable<T> task) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->start(executor, std::move(context), detail::run_task<T>(state, std::move(task)));
    return TaskHandle<T>(std::move(state));
}

}  // namespace zantrove
