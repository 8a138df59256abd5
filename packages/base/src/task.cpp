#include "packages/base/src/task.hpp"

#include <atomic>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "packages/base/src/wait_queue.hpp"

namespace zantrove {

TaskAborted::TaskAborted(std::exception_ptr cause) : Error("The task was aborted.", std::move(cause)) {}

namespace {
std::atomic<TaskFailureObserver> g_failure_observer{nullptr};
}  // namespace

void set_task_failure_observer(TaskFailureObserver observer) {
    g_failure_observer.store(observer);
}

namespace detail {

namespace {

// Opens once and stays open: every wait before or after finish() gets through.
class Latch final : public WaitQueue {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        grant_all_locked();
    }

protected:
    bool acquire_locked(int) override { return open_; }
    void give_back(int) override {}

private:
    bool open_ = false;
};

}  // namespace

struct TaskStateBase::Shared {
    std::shared_ptr<Latch> finished = std::make_shared<Latch>();
    asio::any_io_executor executor;  // the task's own; abort() emits on it
    asio::cancellation_signal abort_signal;
};

TaskStateBase::TaskStateBase() : shared_(std::make_unique<Shared>()) {}

TaskStateBase::~TaskStateBase() = default;

void TaskStateBase::start(const asio::any_io_executor& executor, TaskContextPtr context, asio::awaitable<void> body) {
    shared_->executor = task_executor(executor, std::move(context));
    // Asio keeps using the abort signal's slot after the body has ended (it clears the slot when the coroutine
    // resumes on its way out), while the last handle may already be gone by then. The completion handler is the
    // last thing Asio runs for the task: holding the state there keeps the signal alive until Asio is done with it.
    auto keep_alive = [self = shared_from_this()](const std::exception_ptr&) {};
    asio::co_spawn(shared_->executor, std::move(body),
                   asio::bind_cancellation_slot(shared_->abort_signal.slot(), std::move(keep_alive)));
}

void TaskStateBase::finish(std::exception_ptr error) noexcept {
    if (error) {
        bool aborted;
        {
            std::lock_guard lock(mutex_);
            aborted = abort_requested_;
        }
        if (const TaskFailureObserver observer = g_failure_observer.load(); observer != nullptr && !aborted) {
            try {
                observer(error);
            } catch (...) {
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        error_ = std::move(error);
        if (!error_) abort_requested_ = false;  // it finished all the same
    }
    shared_->finished->open();
}

asio::awaitable<void> TaskStateBase::wait_finished() {
    // Keeps the latch alive even if this state goes away while we wait.
    auto finished = shared_->finished;
    co_await finished->wait(0);
}

void TaskStateBase::abort() {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        abort_requested_ = true;
    }
    // The signal belongs to the task's strand: emit it there, and only while the task still runs.
    asio::post(shared_->executor, [self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex_);
            if (self->done_) return;
        }
        self->shared_->abort_signal.emit(asio::cancellation_type::terminal);
    });
}

void TaskStateBase::rethrow_failure() const {
    std::lock_guard lock(mutex_);
    if (!error_) return;
    if (abort_requested_) throw TaskAborted(error_);
    std::rethrow_exception(error_);
}

}  // namespace detail

}  // namespace zantrove
