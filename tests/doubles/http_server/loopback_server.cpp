/*
 * Turns PEM text held in memory into a TLS server context, and opens, binds and starts an acceptor
 * on IPv4 loopback.
 */
#include "tests/doubles/http_server/loopback_server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl.hpp>

namespace zantrove::testing {

namespace asio = boost::asio;

asio::ssl::context server_tls_context(const TlsIdentity& identity) {
    asio::ssl::context context(asio::ssl::context::tls_server);
    context.use_certificate_chain(asio::buffer(identity.certificate_pem));
    context.use_private_key(asio::buffer(identity.private_key_pem), asio::ssl::context::pem);
    return context;
}

void listen_on_loopback(asio::ip::tcp::acceptor& acceptor, std::uint16_t port) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    // Has to come between open() and bind(); it lets a fixed port be bound again while connections
    // from an earlier run linger in TIME_WAIT.
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

}  // namespace zantrove::testing
