/*
 * Performs one HTTP exchange over a connection of its own. exchange_once builds the message,
 * resolves and connects to the server or its proxy, opens a tunnel if there is a proxy, adds TLS
 * for https and leaves the sending and reading to talk. Network waits here put their error into a
 * shared ec, which has to be tested before the next wait overwrites it; fail then turns it into an
 * HttpTransportError that names the step. Only a failure in the reply's body is stored in the
 * response instead of thrown.
 */
#include "apps/service/src/net/http_connection.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "apps/service/src/net/resolve.hpp"
#include "apps/service/src/net/tls.hpp"
#include "apps/service/src/net/transport_cause.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

[[noreturn]] void fail(const std::string& message, const boost::system::error_code& ec) {
    throw HttpTransportError(message, transport_cause(ec));
}

constexpr auto kAwait = asio::use_awaitable;

http::request<http::string_body> make_message(const HttpUrl& url, const HttpRequest& request,
                                              const std::string& user_agent) {
    http::request<http::string_body> message;
    message.version(11);
    // A method that Beast does not know is sent exactly as spelled by the caller.
    http::verb verb = http::string_to_verb(request.method);
    if (verb == http::verb::unknown)
        message.method_string(request.method);
    else
        message.method(verb);
    message.target(url.target);
    message.set(http::field::host, url.authority());
    if (!user_agent.empty()) message.set(http::field::user_agent, user_agent);
    for (const auto& header : request.headers) {
        // A line break would end the field early and make the rest read as a further header; a
        // colon in the name would shift the border between name and value.
        if (header.name.find_first_of("\r\n:") != std::string::npos ||
            header.value.find_first_of("\r\n") != std::string::npos) {
            throw HttpTransportError("The request has a header with a line break or an invalid name.");
        }
        // insert adds a field where set would replace it, so a header that the caller gives twice
        // is sent twice.
        message.insert(header.name, header.value);
    }
    message.body() = request.body;
    // prepare_payload derives Content-Length from the body. A POST with an empty body goes through
    // it too and announces a length of 0, while a GET without a body carries no length.
    if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put || verb == http::verb::patch) {
        message.prepare_payload();
    }
    return message;
}

// Works on the bare TCP stream and on the TLS stream alike. The reference parameters must outlive
// the coroutine, which holds because exchange_once awaits it at once with its own locals.
template <typename Stream>
asio::awaitable<HttpResponse> talk(Stream& stream, const HttpUrl& url, http::request<http::string_body>& message,
                                   ExchangeLimits limits, bool read_body) {
    boost::system::error_code ec;
    co_await http::async_write(stream, message, asio::redirect_error(kAwait, ec));
    if (ec) fail("Failed to send the request to " + url.origin(), ec);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(limits.body_limit);
    // The reply to a HEAD may state a Content-Length although no body follows, and the parser
    // would wait for it. With skip, the parser is done once the head is read.
    if (message.method() == http::verb::head || !read_body) parser.skip(true);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(kAwait, ec));
    if (ec) fail("Failed to read the reply from " + url.origin(), ec);

    std::vector<HttpHeader> headers;
    for (const auto& field : parser.get()) {
        // The fields are views into the parser's storage, so they are copied before the parser
        // goes away with this coroutine.
        headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    auto status = static_cast<std::uint16_t>(parser.get().result_int());

    std::exception_ptr body_error;
    if (!parser.is_done()) {
        // Needs the same buffer as the header read, which may already have taken in the first
        // bytes of the body.
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(kAwait, ec));
        if (ec) {
            body_error = std::make_exception_ptr(
                HttpTransportError("Failed to read the reply body from " + url.origin(), transport_cause(ec)));
        }
    }
    // A body that broke off is dropped, not handed over in part; the stored error makes body()
    // throw while status and headers remain readable.
    HttpResponse response(status, std::move(headers), body_error ? std::string() : std::move(parser.get().body()),
                          body_error);
    co_return response;
}

}  // namespace

// The port is always written, even a default one: "::1" with 3128 gives "[::1]:3128".
std::string ProxyRoute::authority() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

asio::awaitable<HttpResponse> exchange_once(const HttpUrl& url, const HttpRequest& request,
                                            const std::string& user_agent, const TlsContext& tls, ExchangeLimits limits,
                                            const std::optional<ProxyRoute>& proxy) {
    // Built before any network work, so a request with a bad header fails without opening a
    // connection.
    auto message = make_message(url, request, user_agent);
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;

    // A proxy changes only where the TCP connection goes and how errors name it. The request and
    // the TLS checks keep using url.
    const std::string connect_host = proxy ? proxy->host : url.host;
    const std::uint16_t connect_port = proxy ? proxy->port : url.port;
    const std::string connect_name = proxy ? "proxy " + proxy->authority() : url.authority();
    Resolved resolved = co_await resolve_host(connect_host, connect_port);
    if (resolved.error) fail("Failed to resolve " + (proxy ? "proxy " + connect_host : connect_host), resolved.error);

    beast::tcp_stream stream(executor);
    co_await stream.async_connect(resolved.endpoints, asio::redirect_error(kAwait, ec));
    if (ec) fail("Failed to connect to " + connect_name, ec);

    if (proxy) {
        // Only https goes through proxies (plain http reaches loopback hosts only, which never use one).
        std::string target = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
        // CONNECT needs an explicit port, so 443 is written out here although url.authority()
        // would leave it out.
        target += ":" + std::to_string(url.port);
        http::request<http::empty_body> tunnel(http::verb::connect, target, 11);
        tunnel.set(http::field::host, target);
        if (!user_agent.empty()) tunnel.set(http::field::user_agent, user_agent);
        if (proxy->authorization) tunnel.set(http::field::proxy_authorization, *proxy->authorization);
        co_await http::async_write(stream, tunnel, asio::redirect_error(kAwait, ec));
        if (ec) fail("Failed to ask " + connect_name + " for a tunnel", ec);
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> answer;
        // A successful answer to CONNECT has no body; whatever follows its head belongs to the
        // tunnel.
        answer.skip(true);
        co_await http::async_read_header(stream, buffer, answer, asio::redirect_error(kAwait, ec));
        if (ec) fail("Failed to read the answer of " + connect_name, ec);
        auto status = static_cast<std::uint16_t>(answer.get().result_int());
        if (status < 200 || status > 299) {
            throw HttpTransportError("The " + connect_name + " refused a tunnel to " + target + ": " +
                                     status_text(status));
        }
        // In TLS the client speaks first, so nothing should have arrived yet. Bytes left in this
        // local buffer would be lost to the TLS stream, which reads from the socket.
        if (buffer.size() != 0) throw HttpTransportError("The " + connect_name + " sent data before the tunnel opened");
    }

    if (!url.tls()) {
        HttpResponse response = co_await talk(stream, url, message, limits, request.read_body);
        co_return response;
    }

    // Takes over the connected socket, including an open tunnel; stream must not be used after
    // this.
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), const_cast<asio::ssl::context&>(tls.context));
    try {
        // Has to run before the handshake that relies on it. It gets the host of the URL, so
        // through a proxy the certificate is still checked against the server.
        prepare_tls_client(secure.native_handle(), url.host);
    } catch (const Error& e) {
        throw HttpTransportError(e.message());
    }
    co_await secure.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(kAwait, ec));
    if (ec) fail("TLS handshake with " + url.authority() + " failed", ec);
    HttpResponse response = co_await talk(secure, url, message, limits, request.read_body);
    co_return response;
}

}  // namespace zantrove
