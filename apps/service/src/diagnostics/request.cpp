/*
 * Sends a request through an OutboundCall, which logs and rethrows a failed exchange, while a
 * reply with an unwelcome status is logged here and still returned.
 */
#include "apps/service/src/diagnostics/request.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/outbound_call.hpp"
#include "apps/service/src/diagnostics/trace.hpp"

namespace zantrove {

boost::asio::awaitable<HttpResponse> send_with_diagnostics(const HttpClient& client, HttpRequest request,
                                                           std::string_view endpoint,
                                                           std::span<const std::uint16_t> expected) {
    // Copied before the request is awaited: a span does not own its elements, and the caller's
    // list may be gone when the coroutine resumes.
    const std::vector<std::uint16_t> expected_statuses(expected.begin(), expected.end());
    if (auto trace = current_trace_id()) request.headers.push_back({"X-Request-Id", std::move(*trace)});
    OutboundCall call{std::string(endpoint)};
    HttpResponse reply = co_await call.run(client.send(request), "HTTP request failed.");
    const std::uint16_t status = reply.status;
    const bool expected_status =
        std::find(expected_statuses.begin(), expected_statuses.end(), status) != expected_statuses.end();
    // With 400 expected, a 200 and a 400 pass silently and a 404 is logged.
    if (!reply.success() && !expected_status && log::enabled(log::Level::Warn, kNetTarget)) {
        log::warn(kNetTarget, "HTTP request failed.",
                  {{"endpoint", call.endpoint()}, {"status", status}, {"duration_ms", call.duration_ms()}});
    }
    co_return reply;
}

}  // namespace zantrove
