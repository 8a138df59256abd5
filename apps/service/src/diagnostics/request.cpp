#include "apps/service/src/diagnostics/request.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/trace.hpp"

namespace zantrove {

namespace {
constexpr std::string_view kNetTarget = "zantrove::net";
}  // namespace

boost::asio::awaitable<HttpResponse> send_with_diagnostics(const HttpClient& client, HttpRequest request,
                                                           std::string_view endpoint,
                                                           std::span<const std::uint16_t> expected) {
    const std::string label(endpoint);
    const std::vector<std::uint16_t> expected_statuses(expected.begin(), expected.end());
    if (auto trace = current_trace_id()) request.headers.push_back({"X-Request-Id", std::move(*trace)});
    const auto start = std::chrono::steady_clock::now();
    std::exception_ptr failure;
    std::optional<HttpResponse> reply;
    try {
        reply = co_await client.send(request);
    } catch (...) {
        failure = std::current_exception();
    }
    const std::uint64_t duration = elapsed_millis(start);
    if (failure) {
        // A request that its caller abandoned (a time limit passed, the task was aborted) did not fail: the caller
        // stopped waiting for it. Only the request's own failures are logged.
        const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
        const bool abandoned = cancellation.cancelled() != boost::asio::cancellation_type::none;
        if (!abandoned && log::enabled(log::Level::Warn, kNetTarget)) {
            log::warn(kNetTarget, "HTTP request failed.",
                      {{"endpoint", label}, {"duration_ms", duration}, {"error", failure}});
        }
        std::rethrow_exception(failure);
    }
    const std::uint16_t status = reply->status;
    const bool expected_status =
        std::find(expected_statuses.begin(), expected_statuses.end(), status) != expected_statuses.end();
    if (!reply->success() && !expected_status && log::enabled(log::Level::Warn, kNetTarget)) {
        log::warn(kNetTarget, "HTTP request failed.",
                  {{"endpoint", label}, {"status", status}, {"duration_ms", duration}});
    }
    co_return std::move(*reply);
}

}  // namespace zantrove
