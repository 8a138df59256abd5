#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/net/http_client.hpp"

namespace zantrove {

// Sends a request with the current action's trace identifier as X-Request-Id (none outside a traced span) and logs
// a warning on `zantrove::net` ("HTTP request failed.") when the request fails or is answered with a status
// outside 2xx that is not in `expected`. The reply or the failure reaches the caller unchanged.
//   HttpRequest request{...};
//   auto reply = co_await send_with_diagnostics(client, std::move(request), "workos:authenticate", {{400}});
boost::asio::awaitable<HttpResponse> send_with_diagnostics(const HttpClient& client, HttpRequest request,
                                                           std::string_view endpoint,
                                                           std::span<const std::uint16_t> expected = {});

}  // namespace zantrove
