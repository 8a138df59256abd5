/*
 * Carries a task's context from thread to thread by tying it to the task's executor. A
 * thread-local slot holds the context in force; ContextExecutor fills it before each function it
 * runs and TaskContextScope puts the previous one back afterwards. task_executor gives a task a
 * new strand, while run_in_context keeps the strand of the current task and changes just the
 * context.
 */
#include "packages/base/src/task_context.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zantrove {

namespace {

thread_local TaskContextPtr current_context;

// The executor of one task: a strand of its own, and the task's context installed around everything it runs.
// Wrapped in an any_io_executor, it is what `co_await asio::this_coro::executor` gives inside the task, so Asio
// resumes the coroutine through execute() after every completed operation, on whichever worker thread.
class ContextExecutor {
public:
    using Strand = asio::strand<asio::any_io_executor>;

    ContextExecutor(Strand strand, TaskContextPtr context) : strand_(std::move(strand)), context_(std::move(context)) {}

    const Strand& strand() const noexcept { return strand_; }
    const TaskContextPtr& context() const noexcept { return context_; }

    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(strand_, asio::execution::context);
    }

    // Asio adjusts executors through require and prefer. Wrapping the adjusted strand again keeps
    // the context; returning the bare strand would lose it.
    template <typename Property>
    requires asio::can_require<const Strand&, const Property&>::value ContextExecutor require(const Property& property)
    const { return ContextExecutor(asio::require(strand_, property), context_); }

    template <typename Property>
    requires asio::can_prefer<const Strand&, const Property&>::value ContextExecutor prefer(const Property& property)
    const { return ContextExecutor(asio::prefer(strand_, property), context_); }

    template <typename Function>
    void execute(Function&& function) const {
        // The function may run later on another thread, so it takes its own copy of the context
        // along. The scope also restores the previous context if the function throws.
        strand_.execute([context = context_, function = std::forward<Function>(function)]() mutable {
            TaskContextScope scope(std::move(context));
            std::move(function)();
        });
    }

    // Executors on one strand with different contexts are unequal, because swapping one for the
    // other would install the wrong context.
    friend bool operator==(const ContextExecutor& a, const ContextExecutor& b) noexcept {
        return a.strand_ == b.strand_ && a.context_ == b.context_;
    }
    friend bool operator!=(const ContextExecutor& a, const ContextExecutor& b) noexcept { return !(a == b); }

private:
    Strand strand_;
    TaskContextPtr context_;
};

// The executor a new strand is made on: the io_context's own, without any strand or context around it.
asio::any_io_executor base_executor(const asio::any_io_executor& executor) {
    // Unwraps a task's executor down to what its strand was built on. Otherwise a task spawned
    // from another would sit on top of the parent's strand and could not run in parallel with it.
    if (const auto* task = executor.target<ContextExecutor>()) return task->strand().get_inner_executor();
    if (const auto* strand = executor.target<ContextExecutor::Strand>()) return strand->get_inner_executor();
    return executor;
}

}  // namespace

TaskContext::~TaskContext() = default;

const TaskContextPtr& current_task_context() noexcept {
    return current_context;
}

TaskContextPtr exchange_task_context(TaskContextPtr context) noexcept {
    return std::exchange(current_context, std::move(context));
}

TaskContextScope::TaskContextScope(TaskContextPtr context) noexcept
    : previous_(exchange_task_context(std::move(context))) {}

TaskContextScope::~TaskContextScope() {
    exchange_task_context(std::move(previous_));
}

asio::any_io_executor task_executor(const asio::any_io_executor& executor, TaskContextPtr context) {
    // Untracked work means that merely holding this executor does not keep an io_context running.
    auto base = asio::prefer(base_executor(executor), asio::execution::outstanding_work.untracked);
    return ContextExecutor(asio::make_strand(base), std::move(context));
}

TaskContextPtr task_context_of(const asio::any_io_executor& executor) {
    if (const auto* task = executor.target<ContextExecutor>()) return task->context();
    return nullptr;
}

namespace detail {

bool is_task_executor(const asio::any_io_executor& executor) {
    return executor.target<ContextExecutor>() != nullptr;
}

asio::awaitable<void> run_in_context(TaskContextPtr context, asio::awaitable<void> op) {
    auto executor = co_await asio::this_coro::executor;
    asio::any_io_executor scoped;
    if (const auto* task = executor.target<ContextExecutor>()) {
        // Reusing the strand keeps `op` from running in parallel with other work of the task. An
        // executor that is not a task's gets a new strand below.
        scoped = ContextExecutor(task->strand(), std::move(context));
    } else {
        scoped = task_executor(executor, std::move(context));
    }
    // The caller stays suspended until `op` ends, and an exception from `op` is rethrown here. The
    // caller then resumes through its own executor, which brings its own context back.
    co_await asio::co_spawn(scoped, std::move(op), asio::use_awaitable);
}

}  // namespace detail

}  // namespace zantrove
