#include "packages/platform/src/process_capture.hpp"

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

asio::awaitable<std::string> read_capped(UniqueFd fd, std::size_t limit) {
    asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd.release());
    std::string data;
    char buffer[16 * 1024];
    for (;;) {
        auto [error, count] =
            co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::eof) break;
        if (error) throw IoError(std::error_code(error.value(), std::system_category()));
        std::size_t room = limit - std::min(limit, data.size());
        data.append(buffer, std::min(room, count));
    }
    co_return data;
}

}  // namespace

asio::awaitable<ExitStatus> async_wait_exit(Child& child) {
    if (auto status = child.try_wait()) co_return *status;
    int copy = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw IoError::last();
    asio::posix::stream_descriptor pidfd(co_await asio::this_coro::executor, copy);
    // The reactor is edge-triggered and a wait is not tried speculatively: an exit that happens before the wait is
    // queued would never be reported. The wait is queued first, then the exit is checked once.
    co_await (pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable) ||
              exited_before_the_wait_began(child.pidfd()));
    co_return child.wait();
}

asio::awaitable<CapturedOutput> run_captured(SpawnOptions options, std::size_t limit) {
    options.in = Stdio::null();
    options.out = Stdio::pipe();
    options.err = Stdio::pipe();
    if (!options.new_session) options.new_process_group = true;
    Child child = spawn_process(options);
    auto [out, err, status] = co_await (read_capped(std::move(child.stdout_pipe), limit) &&
                                        read_capped(std::move(child.stderr_pipe), limit) && async_wait_exit(child));
    co_return CapturedOutput{status, std::move(out), std::move(err)};
}

}  // namespace zantrove
