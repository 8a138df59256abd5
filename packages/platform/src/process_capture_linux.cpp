#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <sys/wait.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/process_capture.hpp"

namespace zantrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

bool has_exited(int pidfd) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return true;  // nothing left to wait for: let the caller's wait report it
    }
    return info.si_pid != 0;
}

// Completes when the child has already exited; otherwise never (the other branch of the race wins).
asio::awaitable<void> exited_before_the_wait_began(int pidfd) {
    if (has_exited(pidfd)) co_return;
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
}

// Reads the stream to its end and keeps its last `limit` bytes.
asio::awaitable<std::string> read_last(UniqueFd fd, std::size_t limit) {
    asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd.release());
    std::string data;
    char buffer[16 * 1024];
    for (;;) {
        auto [error, count] =
            co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::eof) break;
        if (error) throw IoError(std::error_code(error.value(), std::system_category()));
        data.append(buffer, count);
        // Dropping the front only once it is as long as what is kept keeps the copying linear.
        if (data.size() >= 2 * limit) data.erase(0, data.size() - limit);
    }
    if (data.size() > limit) data.erase(0, data.size() - limit);
    co_return data;
}

}  // namespace

asio::awaitable<void> Child::exited() {
    if (!running()) co_return;
    const int copy = ::fcntl(handle_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw IoError::last();
    asio::posix::stream_descriptor handle(co_await asio::this_coro::executor, copy);
    // The reactor is edge-triggered and a wait is not tried speculatively: an exit that happens before the wait is
    // queued would never be reported. The wait is queued first, then the exit is checked once.
    co_await (handle.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable) ||
              exited_before_the_wait_began(handle_.get()));
}

asio::awaitable<CapturedOutput> run_captured(SpawnOptions options, std::size_t limit) {
    options.in = Stdio::null();
    options.out = Stdio::pipe();
    options.err = Stdio::pipe();
    if (!options.new_session) options.new_process_group = true;
    Child child = spawn_process(options);
    // The child is reaped only after both streams have ended: until then an abandoned run still reaches its group.
    auto [out, err] = co_await (child.exited() && read_last(std::move(child.stdout_pipe), limit) &&
                                read_last(std::move(child.stderr_pipe), limit));
    co_return CapturedOutput{child.wait(), std::move(out), std::move(err)};
}

}  // namespace zantrove
