#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zantrove {

namespace asio = boost::asio;

// A value that follows one task of the async runtime (such as the trace span of a command), whichever worker thread
// runs it. Users derive their own context type from it and read it back with a dynamic_pointer_cast.
class TaskContext {
public:
    virtual ~TaskContext();
};

using TaskContextPtr = std::shared_ptr<const TaskContext>;

// The context of the task running on this thread, or null outside of any task (the main thread, the blocking pool,
// a task started without one). The reference stays valid until the task next suspends; copy it to keep it longer.
const TaskContextPtr& current_task_context() noexcept;

// Replaces the current context of this thread and returns the one it replaces (what TaskContextScope does; for
// wrappers with their own guard type). The task's executor installs the task's context again at its next resumption.
TaskContextPtr exchange_task_context(TaskContextPtr context) noexcept;

// Sets the current context of this thread for a synchronous scope and restores the previous one at its end.
// Never hold one across a co_await: use in_task_context for that.
class TaskContextScope {
public:
    explicit TaskContextScope(TaskContextPtr context) noexcept;
    ~TaskContextScope();
    TaskContextScope(const TaskContextScope&) = delete;
    TaskContextScope& operator=(const TaskContextScope&) = delete;

private:
    TaskContextPtr previous_;
};

// The executor for a new task on the execution context of `executor`: the task gets a strand of its own (it never
// runs on two threads at once) and `context` is installed around every resumption of the task on any thread,
// restoring whatever was installed before. Coroutines the task co_awaits share its executor and see the same
// context; tasks spawned from it see theirs. Use it with asio::co_spawn:
//   asio::co_spawn(task_executor(runtime.executor(), span), command(), handler);
asio::any_io_executor task_executor(const asio::any_io_executor& executor, TaskContextPtr context = nullptr);

// The context that `executor` installs (null for an executor that is not a task's).
TaskContextPtr task_context_of(const asio::any_io_executor& executor);

// Runs `op` as a nested scope of the current task whose context is `context` (typically derived from
// current_task_context()). The innermost scope wins; the enclosing context is back as soon as `op` ends.
// Cancellation of the caller reaches `op`.
template <typename T>
asio::awaitable<T> in_task_context(TaskContextPtr context, asio::awaitable<T> op);

// -- implementation --

namespace detail {

// Whether `executor` is a task's (made by task_executor), that is, runs everything on one strand.
bool is_task_executor(const asio::any_io_executor& executor);

// Runs `op` on the current task's strand with another context installed.
asio::awaitable<void> run_in_context(TaskContextPtr context, asio::awaitable<void> op);

template <typename T>
asio::awaitable<void> store_result(asio::awaitable<T> op, std::optional<T>* out) {
    out->emplace(co_await std::move(op));
}

}  // namespace detail

template <typename T>
asio::awaitable<T> in_task_context(TaskContextPtr context, asio::awaitable<T> op) {
    if constexpr (std::is_void_v<T>) {
        co_await detail::run_in_context(std::move(context), std::move(op));
    } else {
        std::optional<T> result;
        co_await detail::run_in_context(std::move(context), detail::store_result(std::move(op), &result));
        co_return std::move(*result);
    }
}

}  // namespace zantrove
