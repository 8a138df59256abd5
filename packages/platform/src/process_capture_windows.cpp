#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <windows.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/child_stream.hpp"
#include "packages/platform/src/process.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

namespace asio = boost::asio;

ChildStream child_stream(const asio::any_io_executor& executor, UniqueFd end) {
    // The stream closes what it holds: it gets a handle of its own, and the descriptor is closed here.
    return ChildStream(executor, win32::duplicate_handle(end.get()).release());
}

asio::awaitable<void> Child::exited() {
    if (!running()) co_return;
    // A process handle is signalled from its exit on, so an exit before the wait began is seen too.
    asio::windows::object_handle process(co_await asio::this_coro::executor, handle_.duplicate().release());
    // The wait on a handle has no cancellation of its own: cancelling the task cancels it.
    asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
    if (slot.is_connected()) {
        slot.assign([&process](asio::cancellation_type) {
            boost::system::error_code ignored;
            process.cancel(ignored);
        });
    }
    auto [error] = co_await process.async_wait(asio::as_tuple(asio::use_awaitable));
    if (slot.is_connected()) slot.clear();
    if (error) throw IoError(std::error_code(error));
}

}  // namespace zantrove
