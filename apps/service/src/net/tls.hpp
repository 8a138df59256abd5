#pragma once

// TLS settings of outgoing connections (HTTPS requests, the Convex WebSocket). Knows OpenSSL: include it only from
// the few translation units that open connections.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace zantrove {

// Trusted roots (the system store plus an optional extra file), peer verification on, TLS 1.2 at least.
class TlsContext {
public:
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};

// The settings for the system's trusted roots plus `extra_ca_file`. Reading and parsing the system's roots takes tens
// of milliseconds, so the settings are built once per set of roots and shared (an SSL context serves any number of
// connections, on any thread); an extra file whose content has changed since gets settings of its own. Fails with an
// Error (cause: the TLS library's error).
std::shared_ptr<TlsContext> tls_context_for(const std::optional<std::filesystem::path>& extra_ca_file);

// Prepares one client connection to `host` before its handshake: the certificate must name the host (or, for an IP
// address, hold it), and the server name is sent for names. Fails with an Error.
void prepare_tls_client(SSL* ssl, const std::string& host);

}  // namespace zantrove
