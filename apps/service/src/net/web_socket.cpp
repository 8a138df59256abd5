/*
 * Opens a WebSocket connection and carries text messages over it, with one implementation for
 * plain TCP and TLS. Connecting runs lookup, TCP connect, the TLS handshake where asked for, and
 * the HTTP upgrade in that order, under a single deadline. After the upgrade that deadline is
 * lifted and the WebSocket layer's idle limit takes over. The public class forwards to a stream
 * object behind a virtual interface, so callers do not see which transport is underneath. Failures
 * become an Error naming the step, mostly with the transport's error chained as cause.
 */
#include "apps/service/src/net/web_socket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "apps/service/src/net/resolve.hpp"
#include "apps/service/src/net/tls.hpp"
#include "apps/service/src/net/transport_cause.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Wrapped in redirect_error it leaves a failure in a local code, so the step can word its own
// message; used bare, as on the timer, a failure throws.
constexpr auto kAwait = asio::use_awaitable;

[[noreturn]] void fail(const std::string& message, const boost::system::error_code& ec) {
    throw Error(message, transport_cause(ec));
}

// Names the server in the Host header and in error messages. A colon in the host marks an IPv6
// address, which needs brackets to keep it apart from the port: "::1" with port 8080 gives
// "[::1]:8080". Port 443 is left out with TLS but written without it, as in "example.com:443".
std::string authority(const WebSocketEndpoint& endpoint) {
    bool default_port = endpoint.port == (endpoint.tls ? 443 : 80);
    std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    return default_port ? host : host + ":" + std::to_string(endpoint.port);
}

}  // namespace

// The boundary between the public class and the two stream types; virtual calls let WebSocket hold
// either through one pointer.
struct WebSocket::Impl {
    virtual ~Impl() = default;
    virtual asio::awaitable<std::string> read() = 0;
    virtual asio::awaitable<void> write(std::shared_ptr<const std::string> text) = 0;
    virtual void close() = 0;
};

namespace {

// Stream is the transport below the WebSocket layer: a tcp_stream, or an ssl_stream around one.
template <typename Stream>
class StreamImpl final : public WebSocket::Impl {
public:
    // The arguments pass through the WebSocket layer to the transport's constructor: the connected
    // TCP stream, followed by the SSL context for TLS.
    template <typename... Args>
    explicit StreamImpl(std::string authority, Args&&... args)
        : authority_(std::move(authority)), ws_(std::forward<Args>(args)...) {}

    // Lets connect reach the TLS layer for its handshake, which must be finished before upgrade is
    // called.
    websocket::stream<Stream>& ws() { return ws_; }

    // Expects a connected transport that still carries the connect deadline, since the WebSocket
    // handshake sets no limit of its own here.
    asio::awaitable<void> upgrade(const WebSocketEndpoint& endpoint, const WebSocketOptions& options) {
        // The headers are copied into the decorator because the stream keeps it as an option.
        // Since set replaces a field of the same name, the last of two equal names wins.
        ws_.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
            for (const auto& header : headers)
                req.set(header.name, header.value);
        }));
        // A longer incoming message makes the read fail; the default limit is 16,777,216 bytes.
        ws_.read_message_max(options.message_limit);
        websocket::response_type response;
        boost::system::error_code ec;
        co_await ws_.async_handshake(response, authority_, endpoint.target, asio::redirect_error(kAwait, ec));
        if (ec) {
            if (response.result_int() != 0 && response.result_int() != 101) {
                throw Error("The server refused the WebSocket upgrade at " + authority_ + " with HTTP status " +
                            std::to_string(response.result_int()) + ".");
            }
            fail("The WebSocket upgrade with " + authority_ + " failed", ec);
        }
        // Without this the connect deadline would still apply to the open connection and cut it
        // off once connect_timeout had passed.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeout.handshake_timeout = websocket::stream_base::none();
        // Zero or a negative limit turns idle detection off. With 60 seconds, a ping goes out
        // after 30 silent seconds and the connection fails after 60.
        timeout.idle_timeout =
            options.idle_timeout.count() > 0
                ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.idle_timeout)
                : websocket::stream_base::none();
        // Beast closes an idle stream only when a ping it sent at half the limit got nothing back by the limit;
        // without its pings it would close after the limit however busy the stream is.
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
    }

    // Waits for one complete message, in a fresh buffer so that nothing of an earlier message is
    // left in it. A close by the server and the idle limit are told apart first, to get messages
    // of their own; other codes go through fail.
    asio::awaitable<std::string> read() override {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        co_await ws_.async_read(buffer, asio::redirect_error(kAwait, ec));
        if (ec == websocket::error::closed) {
            auto reason = ws_.reason();
            throw Error("The server closed the WebSocket connection (code " + std::to_string(reason.code) + ").");
        }
        if (ec == beast::error::timeout) throw Error("The WebSocket connection was idle for too long.");
        if (ec) fail("Failed to read from the WebSocket connection", ec);
        if (!ws_.got_text()) throw Error("The server sent a binary WebSocket message.");
        co_return beast::buffers_to_string(buffer.data());
    }

    // The coroutine holds the shared text until it ends, so the bytes stay valid while the write
    // is pending, even if the caller drops its pointer.
    asio::awaitable<void> write(std::shared_ptr<const std::string> text) override {
        ws_.text(true);
        boost::system::error_code ec;
        co_await ws_.async_write(asio::buffer(*text), asio::redirect_error(kAwait, ec));
        if (ec) fail("Failed to write to the WebSocket connection", ec);
    }

    // Works on the TCP socket below any TLS layer, so neither TLS nor WebSocket sends a farewell.
    // The shutdown's error is ignored because the peer may already be gone.
    void close() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

private:
    std::string authority_;
    websocket::stream<Stream> ws_;
};

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header merely
// declares.
WebSocket::~WebSocket() = default;

// The shared pointers stay in the coroutine's frame, which keeps the references below valid across
// every suspension.
asio::awaitable<std::shared_ptr<WebSocket>> WebSocket::connect(std::shared_ptr<const WebSocketEndpoint> endpoint_ptr,
                                                               std::shared_ptr<const WebSocketOptions> options_ptr) {
    const WebSocketEndpoint& endpoint = *endpoint_ptr;
    const WebSocketOptions& options = *options_ptr;
    auto executor = co_await asio::this_coro::executor;
    std::string where = authority(endpoint);
    boost::system::error_code ec;

    // One limit from the lookup to the upgrade.
    const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
    // The timer bounds the lookup alone; the TCP stream takes the same deadline for the later
    // steps. With 30 seconds in total, a lookup of 10 leaves 20 for the rest.
    asio::steady_timer limit(executor, deadline);
    using namespace asio::experimental::awaitable_operators;
    // Whichever side finishes first cancels the other. A failed lookup still counts as finished,
    // because resolve_host returns its error inside Resolved instead of throwing.
    auto raced = co_await (resolve_host(endpoint.host, endpoint.port) || limit.async_wait(kAwait));
    if (raced.index() == 1) fail("Failed to resolve " + endpoint.host, beast::error::timeout);
    Resolved resolved = std::get<0>(std::move(raced));
    if (resolved.error) fail("Failed to resolve " + endpoint.host, resolved.error);

    beast::tcp_stream stream(executor);
    stream.expires_at(deadline);
    // Tries the resolved endpoints one after another until one accepts.
    co_await stream.async_connect(resolved.endpoints, asio::redirect_error(kAwait, ec));
    if (ec) fail("Failed to connect to " + where, ec);
    // Small request frames go out at once instead of waiting for the previous one's acknowledgement.
    stream.socket().set_option(tcp::no_delay(true), ec);

    if (!endpoint.tls) {
        auto impl = std::make_unique<StreamImpl<beast::tcp_stream>>(where, std::move(stream));
        co_await impl->upgrade(endpoint, options);
        // The constructor is private, so make_shared could not call it.
        co_return std::shared_ptr<WebSocket>(new WebSocket(std::move(impl)));
    }

    if (!options.tls) throw Error("No TLS settings for a secure WebSocket connection.");
    auto impl = std::make_unique<StreamImpl<beast::ssl_stream<beast::tcp_stream>>>(where, std::move(stream),
                                                                                   options.tls->context);
    auto& secure = impl->ws().next_layer();
    // Must come before the handshake, which sends the server name and checks the certificate
    // against the host.
    prepare_tls_client(secure.native_handle(), endpoint.host);
    co_await secure.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(kAwait, ec));
    if (ec) fail("TLS handshake with " + where + " failed", ec);
    co_await impl->upgrade(endpoint, options);
    co_return std::shared_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

// Returns the implementation's awaitable without holding the WebSocket itself, so the caller must
// keep the object alive until the read ends; the same goes for write.
asio::awaitable<std::string> WebSocket::read() {
    return impl_->read();
}

asio::awaitable<void> WebSocket::write(std::shared_ptr<const std::string> text) {
    return impl_->write(std::move(text));
}

void WebSocket::close() {
    impl_->close();
}

}  // namespace zantrove
