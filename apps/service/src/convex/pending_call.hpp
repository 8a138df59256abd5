#pragma once

// The meeting point of a waiting caller and the connection that completes its call: the connection (on its strand)
// delivers the outcome, the caller (on any thread) waits for it.
//
//   auto call = std::make_shared<PendingCall>(co_await asio::this_coro::executor);
//   ... connection: call->complete(result) or call->fail(error), at most one of them counts ...
//   if (co_await call->wait()) { ... the caller was cancelled ... }
//   FunctionResult result = call->take();   // or rethrows the failure

#include <exception>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "apps/service/src/convex/client.hpp"

namespace zantrove {

class PendingCall {
public:
    // `waiter`: the executor of the coroutine that will wait.
    explicit PendingCall(const boost::asio::any_io_executor& waiter);

    // The first of complete and fail decides; later ones are ignored.
    void complete(FunctionResult result);
    void fail(std::exception_ptr error);

    // Remembers why the call is still waiting (the last failure of its connection); a cancelled wait reports it.
    void note_connection_failure(std::exception_ptr failure);
    std::exception_ptr connection_failure() const;

    // Waits for complete or fail; a cancellation of the caller ends the wait with an error code.
    boost::asio::awaitable<boost::system::error_code> wait();

    FunctionResult take();

private:
    mutable std::mutex mutex_;
    bool finished_ = false;
    FunctionResult result_;
    std::exception_ptr error_;
    std::exception_ptr connection_failure_;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal_;
};

}  // namespace zantrove
