/*
 * Carries an HTTP request through to its final reply: it picks the proxy for each hop, follows
 * redirects and applies the time limit, while exchange_once does the work on the wire.
 * HttpClient::send copies the request and passes it to send_shared, which runs follow directly
 * when there is no limit and otherwise races follow_caught against a timer. follow rewrites that
 * private copy from hop to hop, so the caller's request stays unchanged. Copies of a client share
 * one constant Impl with the options and the TLS context.
 */
#include "apps/service/src/net/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "apps/service/src/net/http_connection.hpp"
#include "apps/service/src/net/http_url.hpp"
#include "packages/base/src/base64.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/base/src/text.hpp"
#include "packages/platform/src/environment.hpp"

namespace zantrove {

namespace asio = boost::asio;

struct HttpClient::Impl {
    HttpClientOptions options;
    std::shared_ptr<TlsContext> tls;
};

namespace {

// The size test comes first because std::equal reads as many characters from b as a has. The
// lambda takes unsigned char since std::tolower is undefined for negative values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs before each hop in follow, so a redirect target meets the same rule as the first URL. Plain
// http needs both a loopback host and a build that allows it.
void check_scheme(const HttpUrl& url) {
    if (url.tls()) return;
    if (!is_loopback_host(url.host)) {
        throw HttpTransportError("Refusing plain HTTP to " + url.authority() + "; only HTTPS is allowed.");
    }
    if (!plain_http_to_loopback_allowed()) {
        throw HttpTransportError("Refusing plain HTTP to " + url.authority() + "; this build allows only HTTPS.");
    }
}

// Turns the parser's Error into the type that send promises and keeps the original as the cause.
HttpUrl parse_or_fail(std::string_view text) {
    try {
        return parse_http_url(text);
    } catch (const Error&) {
        throw HttpTransportError("Invalid request URL", std::current_exception());
    }
}

// The first of the variables that is set and not empty. Proxy variables are read at each request, as other
// programs read them.
std::optional<std::string> environment(std::initializer_list<const char*> names) {
    // The order of the names is their priority. A variable set to an empty string is passed over,
    // so it does not hide a later one.
    for (const char* name : names) {
        auto value = environment_variable(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

// Whether NO_PROXY (comma-separated host names, domain suffixes, addresses, or "*") exempts the host.
bool exempt_from_proxy(const std::string& host) {
    auto list = environment({"no_proxy", "NO_PROXY"});
    if (!list) return false;
    std::string_view rest = *list;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        // Without a further comma, substr takes the whole remainder and rest becomes empty, which
        // ends the loop after this entry.
        std::string entry(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::erase_if(entry, [](char c) { return c == ' ' || c == '\t'; });
        // The host from parse_http_url is already lower case, so lowering the entry is enough to
        // make the match case-insensitive.
        std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.front() == '.') entry.erase(0, 1);
        if (entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        // The dot put before the entry keeps the match on whole labels: "example.com" exempts
        // "example.com" and "api.example.com", but not "myexample.com".
        if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return true;
    }
    return false;
}

}  // namespace

std::optional<ProxyRoute> proxy_for(const HttpUrl& url) {
    if (!url.tls() || is_loopback_host(url.host) || exempt_from_proxy(url.host)) return std::nullopt;
    auto setting = environment({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    if (!setting) return std::nullopt;
    std::string_view text = *setting;
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
        std::string name(text.substr(0, scheme));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "http") throw HttpTransportError("Unsupported proxy scheme " + name + " (only http proxies work)");
        text.remove_prefix(scheme + 3);
    }
    // Drops a path, so "proxy:3128/" becomes "proxy:3128". It runs before the credentials are
    // split off, so a '/' in a password has to be percent-encoded.
    text = text.substr(0, text.find('/'));
    ProxyRoute route;
    // The last '@' ends the credentials and the first ':' ends the user name, so "u:a@b:c@proxy"
    // gives the password "a@b:c". Splitting comes before decoding, so an encoded separator cannot
    // move these borders.
    if (auto at = text.rfind('@'); at != std::string_view::npos) {
        std::string_view credentials = text.substr(0, at);
        auto colon = credentials.find(':');
        std::string user = percent_decode(credentials.substr(0, colon));
        std::string password = colon == std::string_view::npos ? "" : percent_decode(credentials.substr(colon + 1));
        const std::string pair = user + ":" + password;
        route.authorization =
            "Basic " + base64_encode({reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()});
        text.remove_prefix(at + 1);
    }
    HttpUrl parsed;
    try {
        // Borrowing the URL parser gives the proxy the same host and port checks. An address
        // without a port gets 80, the default of the http scheme put in front.
        parsed = parse_http_url("http://" + std::string(text));
    } catch (...) {
        throw HttpTransportError("Invalid proxy address", std::current_exception());
    }
    route.host = parsed.host;
    route.port = parsed.port;
    return route;
}

namespace {

// 20000 gives "20 seconds", 1000 gives "1 second" and 1500 gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        auto seconds = limit.count() / 1000;
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    return std::to_string(limit.count()) + " ms";
}

// The coroutines below take their request through a shared pointer: GCC 12 can mishandle coroutine parameters
// of class type when the awaiting side is cancelled, and a pointer is safe to hand around.
asio::awaitable<HttpResponse> follow(std::shared_ptr<const HttpClient::Impl> owner,
                                     std::shared_ptr<HttpRequest> shared) {
    // Both references point into objects that the coroutine's own pointers keep alive, so they
    // stay valid across each co_await.
    const HttpClient::Impl& impl = *owner;
    HttpRequest& request = *shared;
    for (int redirects = 0;; ++redirects) {
        HttpUrl url = parse_or_fail(request.url);
        check_scheme(url);
        HttpResponse response = co_await exchange_once(url, request, impl.options.user_agent, *impl.tls,
                                                       {impl.options.body_limit}, proxy_for(url));
        response.url = url.to_string();
        // A redirect status without a Location has nowhere to go and is handed back as an ordinary
        // reply.
        auto location = response.header("Location");
        if (!is_redirect(response.status) || !location) co_return response;
        // redirects counts the hops already followed. With a limit of 10, the eleventh exchange
        // may still return a reply, but throws if that is another redirect; a limit of 0 refuses
        // the first one.
        if (redirects >= impl.options.max_redirects) {
            throw HttpTransportError("Too many redirects (more than " + std::to_string(impl.options.max_redirects) +
                                     ")");
        }
        std::string next_text = resolve_http_reference(url, *location);
        HttpUrl next = parse_or_fail(next_text);
        // check_scheme alone would let this through for a loopback target in a development build,
        // so the step down from https is refused here.
        if (url.tls() && !next.tls()) {
            throw HttpTransportError("Refusing a redirect from HTTPS to plain HTTP.");
        }
        // The origin covers scheme, host and port, so a change of port alone also drops these
        // headers. They are erased from the request itself and do not come back if a later hop
        // returns to the first origin.
        if (next.origin() != url.origin()) {
            std::erase_if(request.headers, [](const HttpHeader& header) {
                return iequals(header.name, "Authorization") || iequals(header.name, "Cookie") ||
                       iequals(header.name, "Proxy-Authorization");
            });
        }
        // A 303 turns every method but HEAD into GET, while 301 and 302 change only POST. A PUT
        // answered with 302 is therefore repeated with its body, as with 307 and 308.
        bool to_get = response.status == 303
                          ? request.method != "HEAD"
                          : (response.status == 301 || response.status == 302) && request.method == "POST";
        if (to_get) {
            request.method = "GET";
            request.body.clear();
            // These headers describe the body just cleared; left in place, they would announce
            // content that is not sent.
            std::erase_if(request.headers, [](const HttpHeader& header) {
                return iequals(header.name, "Content-Type") || iequals(header.name, "Content-Length");
            });
        }
        request.url = std::move(next_text);
    }
}

// The outcome of a request that never throws, so that racing it against a timer cannot make a failure look
// like the timer's win.
struct Outcome {
    // follow_caught fills exactly one of the two fields. send_shared must test error before it
    // dereferences response.
    std::optional<HttpResponse> response;
    std::exception_ptr error;
};

asio::awaitable<Outcome> follow_caught(std::shared_ptr<const HttpClient::Impl> impl,
                                       std::shared_ptr<HttpRequest> request) {
    // (No co_await inside a braced initializer: GCC 12 mishandles the temporaries there.)
    Outcome outcome;
    try {
        HttpResponse response = co_await follow(impl, request);
        outcome.response = std::move(response);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

}  // namespace

HttpResponse::HttpResponse(std::uint16_t status, std::vector<HttpHeader> headers, std::string body,
                           std::exception_ptr body_error)
    : status(status), headers(std::move(headers)), body_(std::move(body)), body_error_(std::move(body_error)) {}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (iequals(header.name, name)) return header.value;
    }
    return std::nullopt;
}

// Each call throws again when reading broke off; status and headers stay usable in that case.
const std::string& HttpResponse::body() const {
    if (body_error_) std::rethrow_exception(body_error_);
    return body_;
}

HttpClient::HttpClient(HttpClientOptions options) {
    auto impl = std::make_shared<Impl>();
    // Must come before the move below, which empties options.
    impl->tls = tls_context_for(options.extra_ca_file);
    impl->options = std::move(options);
    impl_ = std::move(impl);
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(const HttpClient&) = default;
HttpClient& HttpClient::operator=(const HttpClient&) = default;

const HttpClientOptions& HttpClient::options() const {
    return impl_->options;
}

namespace {

asio::awaitable<HttpResponse> send_shared(std::shared_ptr<const HttpClient::Impl> impl,
                                          std::shared_ptr<HttpRequest> request) {
    // The request's value wins even when it is zero, so a request can switch off the client's
    // limit.
    auto limit = request->timeout.value_or(impl->options.timeout);
    if (limit.count() <= 0) {
        HttpResponse response = co_await follow(impl, request);
        co_return response;
    }

    using namespace asio::experimental::awaitable_operators;
    // One timer spans the whole chain of redirects; a new hop does not start the time afresh.
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The index tells who finished first: 0 for the request, 1 for the timer. The operator cancels
    // the loser and waits for it to end before it returns.
    auto raced = co_await (follow_caught(impl, request) || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 1) throw HttpTimeoutError("The request timed out after " + seconds_text(limit));
    Outcome outcome = std::get<0>(std::move(raced));
    if (outcome.error) std::rethrow_exception(outcome.error);
    HttpResponse response = std::move(*outcome.response);
    co_return response;
}

}  // namespace

// This is a plain function, not a coroutine, so the copy is made at the call. The caller's request
// need not live until the result is awaited.
asio::awaitable<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    // The request keeps its own reference to the settings, so the client may go away while it runs.
    return send_shared(impl_, std::make_shared<HttpRequest>(request));
}

// Works byte by byte: "a b&c" becomes "a+b%26c", and a two-byte UTF-8 character becomes two %XX
// groups. The high four bits pick the first hex digit and the low four the second.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        // Each field adds at least its '=', so out is empty only before the first one, even when
        // names and values are empty.
        if (!out.empty()) out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

bool plain_http_to_loopback_allowed() {
    return dev_overrides_enabled();
}

}  // namespace zantrove
