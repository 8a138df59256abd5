#pragma once

// A WebSocket client connection for text messages (plain or over TLS): the part of the Convex client that knows
// Boost.Beast. Ping frames from the server are answered while a read is pending.
//
//   auto socket = co_await WebSocket::connect(endpoint, options);   // throws Error
//   co_await socket->write(text);
//   std::string message = co_await socket->read();                  // throws Error on close, failure, time-out
//   socket->close();                                                 // from the socket's executor
//
// One read and one write may be outstanding at a time. Operations run on the executor of the coroutine that
// called connect; close() must run there too and ends every pending operation with a failure.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/net/http_client.hpp"

namespace zantrove {

class TlsContext;

struct WebSocketEndpoint {
    std::string host;
    std::uint16_t port = 0;
    std::string target;  // path and query of the upgrade request
    bool tls = false;
};

struct WebSocketOptions {
    std::vector<HttpHeader> headers;  // extra headers of the upgrade request
    // Limit for resolving, connecting, the TLS handshake and the upgrade together.
    std::chrono::milliseconds connect_timeout{30'000};
    // A connection that receives nothing (no message, no ping, no answer to the ping it sends after half this
    // time) for this long fails. Zero: no limit.
    std::chrono::milliseconds idle_timeout{0};
    // Largest message accepted.
    std::uint64_t message_limit = 16ull * 1024 * 1024;
    std::shared_ptr<TlsContext> tls;  // required when endpoint.tls
};

class WebSocket {
public:
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    static boost::asio::awaitable<std::shared_ptr<WebSocket>> connect(std::shared_ptr<const WebSocketEndpoint> endpoint,
                                                                      std::shared_ptr<const WebSocketOptions> options);

    // The next text message. A binary message, a close, a failure or the idle limit end the connection (Error).
    boost::asio::awaitable<std::string> read();
    boost::asio::awaitable<void> write(std::shared_ptr<const std::string> text);
    // Closes the connection at once, without a closing handshake.
    void close();

    struct Impl;

private:
    explicit WebSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zantrove
