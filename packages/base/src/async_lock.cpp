/*
 * Builds a mutex, a read-write lock and a single-permit notification on one wait queue,
 * detail::WaitQueue. Each State adds the rule for when a request may proceed and what happens to a
 * grant that is handed back; the public classes wait on the queue and wrap success in a guard. The
 * methods ending in _locked rely on mutex_ being held. Guards point at the lock object itself, so
 * they must not outlive it, and destroying a primitive fails its waiters.
 */
#include "packages/base/src/async_lock.hpp"

#include <cstddef>
#include <utility>

#include "packages/base/src/wait_queue.hpp"

namespace zantrove {

// -- AsyncMutex --

class AsyncMutex::State final : public detail::WaitQueue {
public:
    bool try_lock() {
        std::lock_guard lock(mutex_);
        // Refusing while others queue keeps try_lock from overtaking them.
        if (locked_ || has_waiters_locked()) return false;
        locked_ = true;
        return true;
    }

    void unlock() {
        std::lock_guard lock(mutex_);
        // Ownership passes straight to the first waiter: nobody can slip in between.
        if (has_waiters_locked()) {
            // locked_ stays true through the handover. If A holds the lock while B and C wait, A's
            // unlock grants B, and C stays queued.
            grant_front_locked();
        } else {
            locked_ = false;
        }
    }

protected:
    bool acquire_locked(int) override {
        if (locked_) return false;
        locked_ = true;
        return true;
    }
    // A grant that goes unused moves on to the next waiter, just as after a normal unlock.
    void give_back(int) override { unlock(); }

private:
    bool locked_ = false;
};

// The source is left with null, so its destructor releases nothing.
AsyncMutex::Guard::Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    // Self-assignment must be skipped, or the guard would release the lock it is meant to keep.
    // Otherwise the lock held so far is released first.
    if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    unlock();
}

void AsyncMutex::Guard::unlock() {
    // Clearing the pointer makes a second call do nothing, including the destructor's after an
    // explicit unlock. Unlocking the state twice could release the lock under its next holder.
    if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->state_->unlock();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() {
    state_->fail_waiters();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await state_->wait(0);
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    if (!state_->try_lock()) return std::nullopt;
    return Guard(this);
}

// -- AsyncRwLock --

namespace {

constexpr int kRead = 0;
constexpr int kWrite = 1;

}  // namespace

class AsyncRwLock::State final : public detail::WaitQueue {
public:
    bool try_acquire(int kind) {
        std::lock_guard lock(mutex_);
        // The queue is tested first because acquire_locked takes the lock when it succeeds. A
        // reader is therefore refused behind a waiting writer even while other readers hold the
        // lock, and a stream of readers cannot starve the writer.
        return !has_waiters_locked() && acquire_locked(kind);
    }

    void release(int kind) {
        std::lock_guard lock(mutex_);
        if (kind == kRead) {
            --readers_;
        } else {
            writer_ = false;
        }
        grant_locked();
    }

protected:
    bool acquire_locked(int kind) override {
        if (writer_) return false;
        if (kind == kRead) {
            ++readers_;
            return true;
        }
        if (readers_ > 0) return false;
        writer_ = true;
        return true;
    }
    void give_back(int kind) override { release(kind); }
    // A writer that gave up may have been holding back the readers queued behind it.
    void waiter_left_locked() override { grant_locked(); }

private:
    // Serves the queue from its front for as long as the front may proceed.
    void grant_locked() {
        // With read, read, write, read queued on a free lock, both front readers enter and
        // readers_ becomes 2; the writer then breaks the loop, and the last reader waits behind
        // it. A granted writer ends the loop through writer_.
        while (has_waiters_locked() && !writer_) {
            if (front_kind_locked() == kRead) {
                // The new holder is entered in the state here, on behalf of the waiter about to be
                // granted.
                ++readers_;
            } else if (readers_ == 0) {
                writer_ = true;
            } else {
                break;
            }
            grant_front_locked();
        }
    }

    std::size_t readers_ = 0;
    bool writer_ = false;
};

AsyncRwLock::ReadGuard::ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

AsyncRwLock::ReadGuard& AsyncRwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
    if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

AsyncRwLock::ReadGuard::~ReadGuard() {
    unlock();
}

void AsyncRwLock::ReadGuard::unlock() {
    if (auto* lock = std::exchange(lock_, nullptr)) lock->state_->release(kRead);
}

AsyncRwLock::WriteGuard::WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

AsyncRwLock::WriteGuard& AsyncRwLock::WriteGuard::operator=(WriteGuard&& other) noexcept {
    if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

AsyncRwLock::WriteGuard::~WriteGuard() {
    unlock();
}

void AsyncRwLock::WriteGuard::unlock() {
    if (auto* lock = std::exchange(lock_, nullptr)) lock->state_->release(kWrite);
}

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>()) {}

AsyncRwLock::~AsyncRwLock() {
    state_->fail_waiters();
}

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
    co_await state_->wait(kRead);
    co_return ReadGuard(this);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
    co_await state_->wait(kWrite);
    co_return WriteGuard(this);
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
    if (!state_->try_acquire(kRead)) return std::nullopt;
    return ReadGuard(this);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
    if (!state_->try_acquire(kWrite)) return std::nullopt;
    return WriteGuard(this);
}

// -- Notify --

class Notify::State final : public detail::WaitQueue {
public:
    void notify_one() {
        std::lock_guard lock(mutex_);
        if (has_waiters_locked()) {
            grant_front_locked();
        } else {
            // Permits do not add up: after three calls with nobody waiting, the next wait returns
            // at once and the one after it blocks.
            permit_ = true;
        }
    }

protected:
    // Reading the permit also clears it, so it serves a single wait.
    bool acquire_locked(int) override { return std::exchange(permit_, false); }
    // A notification whose waiter did not use it goes to the next waiter or is kept as the permit,
    // so it is not lost.
    void give_back(int) override { notify_one(); }

private:
    bool permit_ = false;
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::~Notify() {
    state_->fail_waiters();
}

void Notify::notify_one() {
    state_->notify_one();
}

asio::awaitable<void> Notify::notified() {
    co_await state_->wait(0);
}

}  // namespace zantrove
