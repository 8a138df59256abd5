#pragma once

#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace zantrove::detail {

namespace asio = boost::asio;

// The queue of suspended coroutines behind the runtime's locks and task results: first in, first out, thread-safe,
// with per-operation cancellation. A subclass keeps its own state under mutex_ and says when a waiter may proceed.
//
// A waiter's life: queued -> granted (taken off the queue, its resumption posted to its executor) -> finished.
// Cancelled while queued, it leaves the queue at once and fails with operation_aborted. Cancelled while granted
// (the grant and the cancellation crossed), it still fails with operation_aborted and the grant is handed back
// through give_back(), so nothing is lost.
class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
public:
    WaitQueue();
    virtual ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Proceeds at once when nobody is queued and acquire_locked(kind) says yes; otherwise queues and suspends
    // until granted. Throws boost::system::system_error(operation_aborted) when cancelled.
    asio::awaitable<void> wait(int kind);

    // Fails every queued waiter with operation_aborted (the owner is going away).
    void fail_waiters();

    struct Waiter;

protected:
    // With mutex_ held and nobody queued: may a waiter of this kind proceed now? If yes, take what it needs.
    virtual bool acquire_locked(int kind) = 0;
    // Without mutex_ held: a granted waiter was cancelled before it resumed; undo what the grant gave it.
    virtual void give_back(int kind) = 0;
    // With mutex_ held: a queued waiter left because it was cancelled.
    virtual void waiter_left_locked() {}

    // With mutex_ held.
    bool has_waiters_locked() const { return !waiters_.empty(); }
    int front_kind_locked() const;
    void grant_front_locked();
    void grant_all_locked();

    std::mutex mutex_;

private:
    friend struct Waiter;
    template <typename Handler>
    void enqueue(Handler handler, int kind);
    static void resume_granted(const std::shared_ptr<Waiter>& waiter);

    std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace zantrove::detail
