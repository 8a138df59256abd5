#pragma once

// The asynchronous HTTP(S) client shared by every outside request (WorkOS, report upload, update feed).
//
//   HttpClient client({.user_agent = "zantrove/0.14.0", .timeout = 20s});   // throws Error when TLS set-up fails
//   HttpRequest request{.method = "POST", .url = base + "/authenticate",
//                       .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
//                       .body = form_encode({{"client_id", id}})};
//   HttpResponse reply = co_await client.send(request);   // throws HttpTransportError
//   reply.status; reply.header("Content-Type"); reply.body();   // body() throws when the body broke off
//
// - Each send opens its own connection (no pooling), follows redirects (at most `max_redirects`; 301/302/303
//   turn a POST into a bodiless GET, 307/308 repeat method and body; credentials headers are dropped when the
//   redirect leaves the origin) and reads the whole reply.
// - Proxies: https requests go through the http proxy of https_proxy / HTTPS_PROXY / all_proxy / ALL_PROXY (a CONNECT
//   tunnel; user:password@ in the address becomes Proxy-Authorization) unless NO_PROXY names the host; loopback
//   hosts never use a proxy.
// - TLS: system certificate store, SNI, host-name (or IP) verification, TLS 1.2 at least. Plain http is
//   refused ("Refusing plain HTTP ...") except to a loopback host in builds with development overrides.
// - Time limit: `HttpClientOptions::timeout` for the whole request (connect, send, reply, body), replaced by
//   `HttpRequest::timeout` when set. Passing it fails with HttpTimeoutError (an HttpTransportError). Every wait honours
//   per-operation cancellation, so an outer time limit (`with_timeout`) abandons the request at once.
// - A status outside 2xx is not a failure: the caller looks at `status`.
// - GCC 12 mishandles class-type temporaries inside a co_await expression: build the request in a named
//   variable first (`HttpRequest request{...}; co_await client.send(request);`), never `send({...})` there.
// - Wrappers (request ids, logging of failed requests) sit around `send`: take the client and the request, add
//   headers, call `send`, look at the outcome, and hand back reply or failure unchanged.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/net/http_status.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    // Replaces the client's time limit for this request.
    std::optional<std::chrono::milliseconds> timeout;
    // False: the exchange ends with the reply's head; its body is neither read nor kept.
    bool read_body = true;
};

class HttpResponse {
public:
    HttpResponse() = default;
    HttpResponse(std::uint16_t status, std::vector<HttpHeader> headers, std::string body,
                 std::exception_ptr body_error = nullptr);

    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;
    // The URL that gave this reply (after redirects).
    std::string url;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    bool success() const { return status >= 200 && status <= 299; }

    // The whole body; throws the read failure when the body could not be read to its end.
    const std::string& body() const;
    const std::exception_ptr& body_error() const { return body_error_; }

private:
    std::string body_;
    std::exception_ptr body_error_;
};

// The request could not be completed: name resolution, connection, TLS, sending, or the reply's head.
// The message says what happened (the cause holds the system's error when there is one).
class HttpTransportError : public Error {
public:
    using Error::Error;
};

// The request's time limit passed ("The request timed out after 20 seconds").
class HttpTimeoutError : public HttpTransportError {
public:
    using HttpTransportError::HttpTransportError;
};

struct HttpClientOptions {
    std::string user_agent;
    // Limit for a whole request; zero means none.
    std::chrono::milliseconds timeout{0};
    int max_redirects = 10;
    // Largest reply body accepted.
    std::uint64_t body_limit = 64ull * 1024 * 1024;
    // Extra trusted certificates (PEM), on top of the system store. Tests use it for their own authority.
    std::optional<std::filesystem::path> extra_ca_file;
};

class HttpClient {
public:
    // Fails with an Error (cause: the TLS library's error) when the TLS context cannot be prepared.
    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&);
    HttpClient& operator=(const HttpClient&);

    const HttpClientOptions& options() const;

    // Sends the request on the calling coroutine's executor and reads the whole reply.
    boost::asio::awaitable<HttpResponse> send(const HttpRequest& request) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> impl_;
};

// application/x-www-form-urlencoded, fields in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// Whether plain http to a loopback host is allowed (builds with development overrides only).
bool plain_http_to_loopback_allowed();

}  // namespace zantrove
