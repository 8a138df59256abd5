#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrove {

// An absolute http or https URL taken apart for a request.
struct HttpUrl {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case; an IPv6 address without its brackets
    std::uint16_t port = 0;
    std::string target;  // path and query, at least "/"; the fragment is dropped

    bool tls() const { return scheme == "https"; }
    bool default_port() const { return port == (tls() ? 443 : 80); }
    // "host" or "host:port" as the Host header wants it (IPv6 in brackets).
    std::string authority() const;
    // "https://host[:port]": two URLs with the same origin reach the same server.
    std::string origin() const;
    std::string to_string() const;
};

// Fails with an Error naming what is wrong; the URL itself is not quoted (it may carry a query with secrets).
HttpUrl parse_http_url(std::string_view url);

// Resolves a redirect's Location against the URL that answered: absolute, scheme-relative, absolute-path,
// query-only and relative references.
std::string resolve_http_reference(const HttpUrl& base, std::string_view reference);

// localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace zantrove
