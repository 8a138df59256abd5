/*
 * Hands one outcome from a connection to one waiting coroutine, through mutex-guarded fields and a
 * channel with room for one signal. complete and fail store the outcome first and signal second,
 * so once wait returns without an error, take finds it. A signal sent before the wait starts stays
 * buffered and is not lost.
 */
#include "apps/service/src/convex/pending_call.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zantrove {

namespace asio = boost::asio;

PendingCall::PendingCall(const asio::any_io_executor& waiter) : signal_(waiter, 1) {}

void PendingCall::complete(FunctionResult result) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        result_ = std::move(result);
    }
    signal_.try_send(boost::system::error_code{});
}

void PendingCall::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        error_ = std::move(error);
    }
    signal_.try_send(boost::system::error_code{});
}

// Sends no signal and leaves finished_ alone, so the wait goes on and a later complete still
// counts.
void PendingCall::note_connection_failure(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    connection_failure_ = std::move(failure);
}

std::exception_ptr PendingCall::connection_failure() const {
    std::lock_guard lock(mutex_);
    return connection_failure_;
}

asio::awaitable<boost::system::error_code> PendingCall::wait() {
    boost::system::error_code ec;
    co_await signal_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// Moves the result out, so call it once, after wait has returned without an error.
FunctionResult PendingCall::take() {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    return std::move(result_);
}

}  // namespace zantrove
