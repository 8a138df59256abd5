#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace zantrove {

namespace asio = boost::asio;

// Locks for tasks of the async runtime: waiting suspends the task, never a thread. Thread-safe across the runtime's
// threads. Waiters are served first in, first out. A waiter whose wait is cancelled (with_timeout, an aborted task)
// leaves the queue with boost::system::system_error(operation_aborted) and takes nothing with it: if the lock was
// handed to it in the same instant, it is passed on to the next waiter.
//
// A lock must be destroyed before the runtime whose tasks use it, and never while a guard of it is held.
// Destroying one with waiters fails their waits with operation_aborted.

// Mutual exclusion; the guard releases it.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        ~Guard();

        bool owns_lock() const noexcept { return mutex_ != nullptr; }
        void unlock();

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex();
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    [[nodiscard]] asio::awaitable<Guard> lock();
    // Takes the mutex only when it is free and nobody waits for it.
    [[nodiscard]] std::optional<Guard> try_lock();

    class State;

private:
    std::shared_ptr<State> state_;
};

// Many readers or one writer. Fair: once a writer waits, later readers queue behind it.
class AsyncRwLock {
public:
    class ReadGuard {
    public:
        ReadGuard() = default;
        ReadGuard(ReadGuard&& other) noexcept;
        ReadGuard& operator=(ReadGuard&& other) noexcept;
        ~ReadGuard();

        bool owns_lock() const noexcept { return lock_ != nullptr; }
        void unlock();

    private:
        friend class AsyncRwLock;
        explicit ReadGuard(AsyncRwLock* lock) : lock_(lock) {}
        AsyncRwLock* lock_ = nullptr;
    };

    class WriteGuard {
    public:
        WriteGuard() = default;
        WriteGuard(WriteGuard&& other) noexcept;
        WriteGuard& operator=(WriteGuard&& other) noexcept;
        ~WriteGuard();

        bool owns_lock() const noexcept { return lock_ != nullptr; }
        void unlock();

    private:
        friend class AsyncRwLock;
        explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
        AsyncRwLock* lock_ = nullptr;
    };

    AsyncRwLock();
    ~AsyncRwLock();
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    [[nodiscard]] asio::awaitable<ReadGuard> read();
    [[nodiscard]] asio::awaitable<WriteGuard> write();
    [[nodiscard]] std::optional<ReadGuard> try_read();
    [[nodiscard]] std::optional<WriteGuard> try_write();

    class State;

private:
    std::shared_ptr<State> state_;
};

// Wakes one waiting task. With nobody waiting, one notification is remembered (a single permit: several
// notifications before a wait count as one) and the next notified() returns at once.
class Notify {
public:
    Notify();
    ~Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    void notify_one();
    [[nodiscard]] asio::awaitable<void> notified();

    class State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zantrove
