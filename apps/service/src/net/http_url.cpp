/*
 * Splits absolute http and https URLs into their parts, writes them back as text and resolves
 * redirect references. parse_http_url lower-cases scheme and host and fills in the default port,
 * so origin() gives equal text for equal origins and can be compared as a string.
 * resolve_http_reference only joins text, and its result must go through parse_http_url again to
 * be checked. is_loopback_host expects a host in the stored form: lower case and without brackets.
 */
#include "apps/service/src/net/http_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "packages/base/src/error.hpp"

namespace zantrove {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool valid_host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// A scheme followed by ':' at the start of a reference ("https:", "mailto:").
bool has_scheme(std::string_view reference) {
    if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) return false;
    // A character that no scheme may hold ends the search, so in "a/b:c" the '/' comes first and
    // the reference counts as relative.
    for (char c : reference) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

}  // namespace

std::string HttpUrl::authority() const {
    // The host is stored without brackets, so a colon in it marks an IPv6 address that needs them
    // back.
    std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!default_port()) text += ":" + std::to_string(port);
    return text;
}

std::string HttpUrl::origin() const {
    return scheme + "://" + authority();
}

std::string HttpUrl::to_string() const {
    return origin() + target;
}

HttpUrl parse_http_url(std::string_view url) {
    HttpUrl parsed;
    auto colon = url.find("://");
    if (colon == std::string_view::npos) throw Error("The URL is not absolute.");
    parsed.scheme = lower(url.substr(0, colon));
    if (parsed.scheme != "http" && parsed.scheme != "https") {
        throw Error("The URL scheme is not http or https.");
    }
    std::string_view rest = url.substr(colon + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // Only the authority is searched, so an '@' in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) throw Error("URLs with user information are not supported.");

    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) throw Error("The URL has an unterminated IPv6 address.");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw Error("The URL has an invalid port.");
            port = after.substr(1);
        }
        // A zone ("%eth0") is no part of an address in a URL.
        boost::system::error_code invalid;
        if (host.find('%') != std::string_view::npos) invalid = boost::asio::error::invalid_argument;
        if (!invalid) boost::asio::ip::make_address_v6(std::string(host), invalid);
        if (invalid) throw Error("The URL has an invalid IPv6 address.");
    } else {
        // An IPv6 address without brackets fails below: "::1" splits into the host ":" and the
        // port "1", and a colon is no valid host character.
        auto port_colon = authority.rfind(':');
        host = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
        if (!std::all_of(host.begin(), host.end(), valid_host_char)) throw Error("The URL has an invalid host.");
    }
    if (host.empty()) throw Error("The URL has no host.");
    parsed.host = lower(host);

    parsed.port = parsed.tls() ? 443 : 80;
    // An empty port, as in "example.com:", keeps the default.
    if (!port.empty()) {
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // Comparing ptr with the end refuses trailing text such as "80x". The range test comes
        // before the cast, which would otherwise wrap 65616 to 80.
        if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) {
            throw Error("The URL has an invalid port.");
        }
        parsed.port = static_cast<std::uint16_t>(value);
    }

    // A fragment is meant for the client alone and is not sent to the server.
    auto fragment = tail.find('#');
    if (fragment != std::string_view::npos) tail = tail.substr(0, fragment);
    parsed.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
    // The target goes into the request line, where a blank or line break would end it early.
    for (char c : parsed.target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            throw Error("The URL contains a control character or blank.");
    }
    return parsed;
}

std::string resolve_http_reference(const HttpUrl& base, std::string_view reference) {
    // Returned as it is even for schemes such as "mailto:", which parse_http_url then refuses.
    if (has_scheme(reference)) return std::string(reference);
    if (reference.starts_with("//")) return base.scheme + ":" + std::string(reference);
    if (reference.starts_with("/")) return base.origin() + std::string(reference);
    std::string path = base.target.substr(0, base.target.find('?'));
    if (reference.empty()) return base.origin() + base.target;
    if (reference.starts_with("?")) return base.origin() + path + std::string(reference);
    // Replaces everything after the last '/' of the base path: with the base target "/a/b?x=1",
    // path is "/a/b" and the reference "c" gives "/a/c".
    return base.origin() + path.substr(0, path.rfind('/') + 1) + std::string(reference);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    boost::system::error_code invalid;
    const auto address = boost::asio::ip::make_address_v4(std::string(host), invalid);
    return !invalid && address.is_loopback();
}

}  // namespace zantrove
