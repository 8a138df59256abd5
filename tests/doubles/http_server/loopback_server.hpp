#pragma once

// What every double's server does before it serves: a TLS context for its identity, and a socket listening on the
// loopback address.

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "tests/doubles/http_server/http_double.hpp"

namespace zantrove::testing {

// A server context presenting `identity`.
boost::asio::ssl::context server_tls_context(const TlsIdentity& identity);

// Opens the acceptor on 127.0.0.1:`port` (0: one the system picks) and starts listening.
void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

}  // namespace zantrove::testing
