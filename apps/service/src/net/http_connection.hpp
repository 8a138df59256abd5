#pragma once

// One request over one fresh connection: the part of the HTTP client that knows Boost.Beast and OpenSSL.
// Used by HttpClient (redirects, time limits); not meant for other callers.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/net/http_client.hpp"
#include "apps/service/src/net/http_url.hpp"
#include "apps/service/src/net/tls.hpp"

namespace zantrove {

struct ExchangeLimits {
    std::uint64_t body_limit = 0;
};

// An http proxy that https requests reach their server through (a CONNECT tunnel).
struct ProxyRoute {
    std::string host;
    std::uint16_t port = 0;
    // "Basic ..." when the proxy address carried a user name.
    std::optional<std::string> authorization;

    std::string authority() const;
};

// The proxy an https request to this URL goes through: https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY (an http
// proxy address, optionally with user:password@), unless NO_PROXY exempts the host. Loopback hosts never use a
// proxy. Reads the environment on every call.
std::optional<ProxyRoute> proxy_for(const HttpUrl& url);

// Connects (TLS for https, verifying the certificate against the host; through the proxy's tunnel when one is
// given), writes the request and reads the reply. Failures before the reply's head throw HttpTransportError; a body
// that breaks off is kept in the reply (body_error). Honours per-operation cancellation at every wait.
boost::asio::awaitable<HttpResponse> exchange_once(const HttpUrl& url, const HttpRequest& request,
                                                   const std::string& user_agent, const TlsContext& tls,
                                                   ExchangeLimits limits, const std::optional<ProxyRoute>& proxy);

}  // namespace zantrove
