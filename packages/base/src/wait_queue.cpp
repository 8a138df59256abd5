/*
 * Suspends coroutines in a list and resumes them by posting to their own executors. wait() first
 * tries to proceed under the mutex; failing that, enqueue() stores the completion handler in a
 * Waiter. A grant, a cancellation or fail_waiters() later takes the waiter off the list, and its
 * stage, changed under the mutex, decides which of them completes it. The queue must be owned by a
 * shared_ptr, since waiting uses shared_from_this().
 */
#include "packages/base/src/wait_queue.hpp"

#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zantrove::detail {

using boost::system::error_code;

struct WaitQueue::Waiter : std::enable_shared_from_this<Waiter> {
    enum class Stage { queued, granted, finished };

    // Constructed in place: the move assignment of any_completion_handler in Asio 1.81 recurses forever.
    template <typename Handler>
    explicit Waiter(Handler&& h) : handler(std::forward<Handler>(h)) {}

    std::weak_ptr<WaitQueue> queue;
    asio::any_completion_handler<void(error_code)> handler;
    asio::any_io_executor executor;  // the handler's, keeping its context busy while we hold the handler
    int kind = 0;
    // Under the queue's mutex:
    Stage stage = Stage::queued;
    // Left by cancel() for the resumption that is already posted; resume_granted() reads it there.
    bool cancelled = false;
    // Valid for erasing only while the stage is queued. List iterators survive the removal of
    // other waiters.
    std::list<std::shared_ptr<Waiter>>::iterator position;

    // Resumes the waiting coroutine on its own executor (never inline: we may hold locks).
    void complete(error_code error) {
        asio::post(executor, [self = shared_from_this(), error]() mutable {
            auto handler = std::move(self->handler);
            std::move(handler)(error);
        });
    }

    void cancel() {
        auto owner = queue.lock();
        if (!owner) return;
        std::unique_lock lock(owner->mutex_);
        if (stage == Stage::queued) {
            // This drops the list's reference; the caller, CancelWaiter, holds another one, so the
            // waiter survives the call.
            owner->waiters_.erase(position);
            stage = Stage::finished;
            // Called after the erase, so the subclass sees the queue without this waiter and may
            // grant the new front.
            owner->waiter_left_locked();
            lock.unlock();
            complete(asio::error::operation_aborted);
        } else if (stage == Stage::granted) {
            cancelled = true;
        }
    }
};

namespace {

// Installed in the waiting coroutine's cancellation slot. Runs on the waiter's executor, like its resumption.
struct CancelWaiter {
    // Weak, so that the cancellation slot does not keep a waiter alive.
    std::weak_ptr<WaitQueue::Waiter> waiter;

    void operator()(asio::cancellation_type_t) const {
        if (auto alive = waiter.lock()) alive->cancel();
    }
};

}  // namespace

WaitQueue::WaitQueue() = default;

WaitQueue::~WaitQueue() {
    // The subclass is already destroyed here, so fail_waiters() must not call the virtual
    // functions.
    fail_waiters();
}

template <typename Handler>
void WaitQueue::enqueue(Handler handler, int kind) {
    // Executor and slot are read before the handler is moved into the waiter. Tracking outstanding
    // work keeps an execution context from running out of work while the coroutine is suspended.
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<Waiter>(std::move(handler));
    waiter->queue = weak_from_this();
    waiter->kind = kind;
    waiter->executor = std::move(executor);

    std::unique_lock lock(mutex_);
    // wait() released the mutex before this point. Without a second attempt, a release in between
    // would find no one to grant, and this waiter could stay queued with nothing left to wake it.
    if (waiters_.empty() && acquire_locked(kind)) {
        // Freed between the fast path and here.
        waiter->stage = Waiter::Stage::finished;
        lock.unlock();
        waiter->complete({});
        return;
    }
    waiter->position = waiters_.insert(waiters_.end(), waiter);
    // Installed only once `position` is set, because cancel() erases by it.
    if (slot.is_connected()) slot.template emplace<CancelWaiter>(CancelWaiter{waiter});
}

asio::awaitable<void> WaitQueue::wait(int kind) {
    {
        std::lock_guard lock(mutex_);
        // Testing for an empty queue first keeps a newcomer from overtaking those already waiting.
        if (waiters_.empty() && acquire_locked(kind)) co_return;
    }
    // Named: GCC 12 destroys aggregate temporaries (closures included) of a co_await expression twice.
    auto initiation = [self = shared_from_this(), kind](auto handler) { self->enqueue(std::move(handler), kind); };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(initiation, asio::use_awaitable);
}

void WaitQueue::fail_waiters() {
    std::list<std::shared_ptr<Waiter>> failed;
    {
        std::lock_guard lock(mutex_);
        // Swapping and marking under one lock means a late cancel() finds the stage finished and
        // leaves the iterator alone. The completions are posted after the lock is released.
        failed.swap(waiters_);
        for (auto& waiter : failed)
            waiter->stage = Waiter::Stage::finished;
    }
    for (auto& waiter : failed)
        waiter->complete(asio::error::operation_aborted);
}

int WaitQueue::front_kind_locked() const {
    // The queue must not be empty, here and in grant_front_locked().
    return waiters_.front()->kind;
}

void WaitQueue::grant_front_locked() {
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    waiter->stage = Waiter::Stage::granted;
    resume_granted(waiter);
}

void WaitQueue::grant_all_locked() {
    while (!waiters_.empty())
        grant_front_locked();
}

void WaitQueue::resume_granted(const std::shared_ptr<Waiter>& waiter) {
    asio::post(waiter->executor, [waiter]() mutable {
        bool cancelled = false;
        auto owner = waiter->queue.lock();
        if (owner) {
            std::lock_guard lock(owner->mutex_);
            cancelled = waiter->cancelled;
            // From here on a cancellation has no effect on this waiter, so the outcome read above
            // is final.
            waiter->stage = Waiter::Stage::finished;
        }
        // Called outside the lock scope, as give_back() expects. `cancelled` can only be true if
        // the queue was still alive, so `owner` is not null.
        if (cancelled) owner->give_back(waiter->kind);
        auto handler = std::move(waiter->handler);
        std::move(handler)(cancelled ? error_code(asio::error::operation_aborted) : error_code());
    });
}

}  // namespace zantrove::detail
