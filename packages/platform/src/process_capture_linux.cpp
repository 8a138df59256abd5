#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <sys/wait.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/child_stream.hpp"
#include "packages/platform/src/process.hpp"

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

}  // namespace

ChildStream child_stream(const asio::any_io_executor& executor, UniqueFd end) {
    return ChildStream(executor, end.release());
}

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

}  // namespace zantrove
