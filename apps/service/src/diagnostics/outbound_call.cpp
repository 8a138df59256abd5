#include "apps/service/src/diagnostics/outbound_call.hpp"

#include <boost/asio/this_coro.hpp>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/trace.hpp"

namespace zantrove {

namespace asio = boost::asio;

OutboundCall::OutboundCall(std::string endpoint)
    : endpoint_(std::move(endpoint)), start_(std::chrono::steady_clock::now()) {}

std::uint64_t OutboundCall::duration_ms() const {
    return end_ ? elapsed_millis(start_, *end_) : elapsed_millis(start_);
}

asio::awaitable<void> OutboundCall::failed(std::string failure_message, std::exception_ptr failure) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    if (!log::enabled(log::Level::Warn, kNetTarget)) co_return;
    log::warn(kNetTarget, failure_message,
              {{"endpoint", endpoint_}, {"duration_ms", duration_ms()}, {"error", failure}});
}

}  // namespace zantrove
