#include "apps/service/src/net/tls.hpp"

#include <map>
#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

namespace asio = boost::asio;

namespace {

// An authority file larger than this is read by the TLS library alone, with no sharing.
constexpr std::size_t kMaxAuthorityFileBytes = 1 << 20;

std::exception_ptr tls_cause(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
        return std::make_exception_ptr(IoError::from_errno(ec.value()));
    }
    return std::make_exception_ptr(Error(ec.message()));
}

std::shared_ptr<TlsContext> build_tls_context(const std::optional<std::filesystem::path>& extra_ca_file) {
    // Threads may still be talking TLS while the process ends (a report upload outliving main): the library's
    // shared state stays until the process is gone instead of being freed by its own exit handler.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    auto tls = std::make_shared<TlsContext>();
    boost::system::error_code ec;
    tls->context.set_default_verify_paths(ec);
    if (ec) throw Error("Failed to load the system's trusted certificates.", tls_cause(ec));
    if (extra_ca_file) {
        tls->context.load_verify_file(extra_ca_file->string(), ec);
        if (ec) throw Error("Failed to load the trusted certificates " + extra_ca_file->string() + ".", tls_cause(ec));
    }
    tls->context.set_verify_mode(asio::ssl::verify_peer);
    if (SSL_CTX_set_min_proto_version(tls->context.native_handle(), TLS1_2_VERSION) != 1) {
        throw Error("Failed to require TLS 1.2 or newer.");
    }
    return tls;
}

// What tells one set of trusted roots from another: the extra file's path and content (a file rewritten in place
// may keep its size and, within the clock's grain, its time of change). None when the extra file cannot be read
// (building the settings then says why).
std::optional<std::string> roots_key(const std::optional<std::filesystem::path>& extra_ca_file) {
    if (!extra_ca_file) return std::string();
    std::optional<std::string> content;
    try {
        content = read_file_if_exists(*extra_ca_file, kMaxAuthorityFileBytes);
    } catch (const IoError&) {
        return std::nullopt;
    }
    if (!content) return std::nullopt;
    return extra_ca_file->string() + '\0' + *content;
}

}  // namespace

std::shared_ptr<TlsContext> tls_context_for(const std::optional<std::filesystem::path>& extra_ca_file) {
    const std::optional<std::string> key = roots_key(extra_ca_file);
    if (!key) return build_tls_context(extra_ca_file);
    // Never destroyed: connections on other threads may outlive every other static of the process.
    static std::mutex* const built_lock = new std::mutex();
    static auto* const built = new std::map<std::string, std::shared_ptr<TlsContext>>();
    std::lock_guard lock(*built_lock);
    auto& tls = (*built)[*key];
    if (!tls) tls = build_tls_context(extra_ca_file);
    return tls;
}

void prepare_tls_client(SSL* ssl, const std::string& host) {
    boost::system::error_code not_ip;
    asio::ip::make_address(host, not_ip);
    bool ip_literal = !not_ip;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool pinned = ip_literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                             : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    if (!pinned) throw Error("Failed to set up certificate verification for " + host);
    if (!ip_literal && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
        throw Error("Failed to set the TLS server name for " + host);
    }
}

}  // namespace zantrove
