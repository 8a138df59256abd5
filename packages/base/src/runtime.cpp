#include "packages/base/src/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <pthread.h>

#include "packages/base/src/error.hpp"

namespace zantrove {

namespace {

constexpr std::size_t kDefaultBlockingThreads = 16;

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Lets Runtime::of find the runtime from any executor of its io_context.
class RuntimeLink : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit RuntimeLink(asio::execution_context& context) : asio::execution_context::service(context) {}

    Runtime* runtime() const { return runtime_; }
    void link(Runtime* runtime) { runtime_ = runtime; }

private:
    void shutdown() override {}

    Runtime* runtime_ = nullptr;
};

asio::execution_context::id RuntimeLink::id;

// Threads carry names so that crash reports and debuggers say which part of the runtime a thread belongs to.
void name_this_thread(const char* name) {
    thread_local bool named = false;
    if (!named) {
        ::pthread_setname_np(::pthread_self(), name);
        named = true;
    }
}

std::size_t worker_count(std::size_t requested) {
    if (requested > 0) return requested;
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

struct Runtime::Impl {
    // Destroyed last: handlers still queued when the threads stop are destroyed with it, after the pools are gone.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> workers;
    asio::thread_pool blocking;

    std::mutex main_mutex;
    std::shared_ptr<const MainPoster> main_poster;
    std::unique_ptr<asio::thread_pool> main_stand_in;

    std::mutex shutdown_mutex;
    bool stopped = false;

    Impl(std::size_t workers, std::size_t blocking_threads)
        : io(static_cast<int>(workers)), work(io.get_executor()), blocking(blocking_threads) {}
};

Runtime::Runtime(RuntimeOptions options)
    : impl_(std::make_unique<Impl>(worker_count(options.worker_threads),
                                   options.blocking_threads > 0 ? options.blocking_threads : kDefaultBlockingThreads)) {
    asio::use_service<RuntimeLink>(impl_->io).link(this);
    const auto count = worker_count(options.worker_threads);
    impl_->workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        impl_->workers.emplace_back([io = &impl_->io] {
            name_this_thread("zantrove-worker");
            io->run();
        });
    }
}

Runtime::~Runtime() {
    shutdown();
}

asio::any_io_executor Runtime::executor() const {
    return impl_->io.get_executor();
}

std::size_t Runtime::worker_threads() const {
    return impl_->workers.size();
}

void Runtime::set_main_poster(MainPoster poster) {
    std::lock_guard lock(impl_->main_mutex);
    impl_->main_poster = poster ? std::make_shared<const MainPoster>(std::move(poster)) : nullptr;
}

void Runtime::post_to_main(std::function<void()> fn) {
    std::shared_ptr<const MainPoster> poster;
    asio::thread_pool* stand_in = nullptr;
    {
        std::lock_guard lock(impl_->main_mutex);
        poster = impl_->main_poster;
        if (!poster) {
            if (!impl_->main_stand_in) impl_->main_stand_in = std::make_unique<asio::thread_pool>(1);
            stand_in = impl_->main_stand_in.get();
        }
    }
    if (poster) {
        (*poster)(std::move(fn));
    } else {
        asio::post(*stand_in, [fn = std::move(fn)] {
            name_this_thread("zantrove-main");
            fn();
        });
    }
}

void Runtime::post_blocking(std::function<void()> job) {
    asio::post(impl_->blocking, [job = std::move(job)] {
        name_this_thread("zantrove-block");
        job();
    });
}

void Runtime::shutdown() {
    std::lock_guard lock(impl_->shutdown_mutex);
    if (impl_->stopped) return;
    for (auto& worker : impl_->workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            throw std::logic_error("A Runtime cannot be shut down from one of its own threads.");
        }
    }
    impl_->stopped = true;
    impl_->work.reset();
    impl_->io.stop();
    for (auto& worker : impl_->workers)
        worker.join();
    impl_->blocking.join();
    std::unique_ptr<asio::thread_pool> stand_in;
    {
        std::lock_guard main_lock(impl_->main_mutex);
        stand_in = std::move(impl_->main_stand_in);
    }
    if (stand_in) stand_in->join();
}

Runtime& Runtime::of(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    if (!asio::has_service<RuntimeLink>(context)) {
        throw std::logic_error("The executor does not belong to a zantrove Runtime.");
    }
    return *asio::use_service<RuntimeLink>(context).runtime();
}

namespace detail {

namespace {

// Why an operation cancelled by its time limit had not finished, when it said so (AbandonedError).
std::exception_ptr reason_unfinished(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const AbandonedError& abandoned) {
        return abandoned.cause();
    } catch (...) {
        return nullptr;
    }
}

// Carries a call to another thread and delivers its end into the channel its caller waits on. If the call is
// dropped unrun, the caller still hears of it.
class Delivery {
public:
    Delivery(std::shared_ptr<Call> call, std::shared_ptr<Channel> channel, const char* dropped_message)
        : call_(std::move(call)), channel_(std::move(channel)), dropped_message_(dropped_message) {}
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    ~Delivery() {
        if (!ran_) {
            call_->abandon(std::make_exception_ptr(Error(dropped_message_)));
            channel_->try_send(boost::system::error_code());
        }
    }

    void run() {
        if (ran_) return;  // a hook may copy the callable; it runs once
        {
            // Work on another thread never carries the context of the task that asked for it.
            TaskContextScope no_context(nullptr);
            call_->run();
        }
        ran_ = true;
        channel_->try_send(boost::system::error_code());
    }

private:
    std::shared_ptr<Call> call_;
    std::shared_ptr<Channel> channel_;
    const char* dropped_message_;
    bool ran_ = false;
};

}  // namespace

asio::awaitable<void> run_on_blocking_pool(std::shared_ptr<Call> call) {
    auto executor = co_await asio::this_coro::executor;
    auto& runtime = Runtime::of(executor);
    auto channel = std::make_shared<Channel>(executor, 1);
    auto delivery = std::make_shared<Delivery>(std::move(call), channel, "The blocking pool did not run the call.");
    runtime.post_blocking([delivery = std::move(delivery)] { delivery->run(); });
    co_await channel->async_receive(asio::use_awaitable);
}

asio::awaitable<void> run_on_main(std::shared_ptr<Call> call) {
    auto executor = co_await asio::this_coro::executor;
    auto& runtime = Runtime::of(executor);
    auto channel = std::make_shared<Channel>(executor, 1);
    auto delivery = std::make_shared<Delivery>(std::move(call), channel, "The main thread did not run the call.");
    runtime.post_to_main([delivery = std::move(delivery)] { delivery->run(); });
    co_await channel->async_receive(asio::use_awaitable);
}

asio::awaitable<void> race_with_timer(Duration limit, asio::awaitable<void> op, std::string message) {
    auto executor = co_await asio::this_coro::executor;
    if (!is_task_executor(executor)) {
        // A coroutine spawned straight onto the io_context: its two branches could run on two threads at once and
        // race on the cancellation signals. Run the race as a task of its own, on one strand.
        co_await asio::co_spawn(task_executor(executor, current_task_context()),
                                race_with_timer(limit, std::move(op), std::move(message)), asio::use_awaitable);
        co_return;
    }
    asio::steady_timer timer(executor, limit);
    // The first of the two to end decides; the other is cancelled and awaited. (The || operator of Asio 1.81 waits
    // for the first success, which would let a failing op wait out the limit.)
    // Named, not a temporary of the co_await expression (GCC 12 destroys those twice when they are aggregates).
    auto race = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(op), asio::deferred),
                                                        timer.async_wait(asio::deferred));
    auto [order, op_error, timer_error] =
        co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
        if (op_error) std::rethrow_exception(op_error);
        co_return;
    }
    if (!timer_error) throw TimeoutError(std::move(message), reason_unfinished(op_error));
    // The timer was cancelled: our caller is being cancelled, and so was op.
    if (op_error) std::rethrow_exception(op_error);
    throw boost::system::system_error(timer_error);
}

}  // namespace detail

asio::awaitable<void> sleep_for(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zantrove
