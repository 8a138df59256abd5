#include "packages/base/src/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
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

// A time limit raced against an operation on one task's strand. The first of the two to end decides; the other is
// cancelled, and the caller resumes once the operation has ended. (The || operator of Asio 1.81 waits for the first
// success, which would let a failing op wait out the limit.)
template <typename Handler>
class Race : public std::enable_shared_from_this<Race<Handler>> {
public:
    Race(Handler handler, const asio::any_io_executor& executor, Duration limit, std::string message)
        : handler_(std::move(handler)), timer_(executor, limit), message_(std::move(message)) {}

    void start(const asio::any_io_executor& executor, asio::awaitable<void> op) {
        auto slot = asio::get_associated_cancellation_slot(handler_);
        if (slot.is_connected()) {
            // The caller's cancellation reaches the operation and the timer.
            slot.assign([race = this->weak_from_this()](asio::cancellation_type_t type) {
                if (auto self = race.lock()) {
                    self->op_cancellation_.emit(type);
                    self->timer_.cancel();
                }
            });
        }
        asio::co_spawn(executor, std::move(op),
                       asio::bind_cancellation_slot(op_cancellation_.slot(),
                                                    [self = this->shared_from_this()](std::exception_ptr error) {
                                                        self->op_ended(std::move(error));
                                                    }));
        timer_.async_wait(
            [self = this->shared_from_this()](boost::system::error_code error) { self->timer_ended(error); });
    }

private:
    // Both ends run on the task's strand, one at a time.
    void op_ended(std::exception_ptr error) {
        op_error_ = std::move(error);
        op_done_ = true;
        if (!timer_done_) {
            // The operation decides: the caller need not wait for the timer's cancellation to come back.
            op_first_ = true;
            timer_.cancel();
        }
        finish();
    }

    void timer_ended(boost::system::error_code error) {
        if (op_first_) return;
        timer_error_ = error;
        timer_done_ = true;
        if (op_done_) {
            finish();
            return;
        }
        op_cancellation_.emit(asio::cancellation_type::all);
    }

    void finish() {
        std::exception_ptr outcome;
        if (op_first_) {
            outcome = op_error_;
        } else if (!timer_error_) {
            outcome = std::make_exception_ptr(TimeoutError(std::move(message_), reason_unfinished(op_error_)));
        } else if (op_error_) {
            // The timer was cancelled: our caller is being cancelled, and so was op.
            outcome = op_error_;
        } else {
            outcome = std::make_exception_ptr(boost::system::system_error(timer_error_));
        }
        asio::get_associated_cancellation_slot(handler_).clear();
        // Called here, not dispatched: this runs on the caller's strand already.
        Handler handler = std::move(handler_);
        std::move(handler)(std::move(outcome));
    }

    Handler handler_;
    asio::steady_timer timer_;
    std::string message_;
    asio::cancellation_signal op_cancellation_;
    std::exception_ptr op_error_;
    boost::system::error_code timer_error_;
    bool op_done_ = false;
    bool op_first_ = false;
    bool timer_done_ = false;
};

// Starts a Race for async_initiate. The timer's limit counts from here, before the operation starts.
struct StartRace {
    asio::any_io_executor executor;
    Duration limit;
    asio::awaitable<void>* op;
    std::string* message;

    template <typename Handler>
    void operator()(Handler&& handler) const {
        auto race = std::make_shared<Race<std::decay_t<Handler>>>(std::forward<Handler>(handler), executor, limit,
                                                                  std::move(*message));
        race->start(executor, std::move(*op));
    }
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
        // A coroutine spawned straight onto the io_context: the operation's and the timer's ends could run on two
        // threads at once and race on the shared state. Run the race as a task of its own, on one strand.
        co_await asio::co_spawn(task_executor(executor, current_task_context()),
                                race_with_timer(limit, std::move(op), std::move(message)), asio::use_awaitable);
        co_return;
    }
    // Named, not a temporary of the co_await expression (GCC 12 destroys those twice when they are aggregates).
    StartRace start{executor, limit, &op, &message};
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(start, asio::use_awaitable);
}

}  // namespace detail

namespace {

// The steady clock under another name, for the sleeps' timers. Asio's reactor keeps one queue of timers per clock
// type and sets its clock when a timer becomes the earliest of its queue, never when one is cancelled. Time limits
// are cancelled when their work ends first; had a long sleep's timer been earlier than the next burst's limits in
// the same queue, none of those would have set the clock again, and an idle thread would wake at the cancelled
// limit for nothing. In a queue of their own, sleeps leave the limits' queue to the limits.
struct SleepClock {
    using rep = std::chrono::steady_clock::rep;
    using period = std::chrono::steady_clock::period;
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::time_point<SleepClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept { return time_point(std::chrono::steady_clock::now().time_since_epoch()); }
};

}  // namespace

asio::awaitable<void> sleep_for(Duration duration) {
    asio::basic_waitable_timer<SleepClock> timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zantrove
