/*
 * Serves one request per connection over plain TCP or TLS. The constructor listens and starts a
 * thread that runs the io_context; accept_loop() spawns a session() for each connection, serve()
 * reads the request, reply_for() records it and picks the reply, and the rendered head and body go
 * back before the socket is shut down. Test threads reach the same State through calls such as
 * enqueue() and requests(), with its mutex between them and the server thread. The last function
 * builds a certificate that can be passed in the TLS options.
 */
#include "tests/doubles/http_server/http_double.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "tests/doubles/http_server/loopback_server.hpp"

namespace zantrove::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Sizes are compared first because std::equal reads as many characters from b as a has. The
// unsigned char parameters keep std::tolower within its allowed range for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Without a '?', find() gives npos and the whole target is kept; "/a?b=1" gives "/a".
std::string path_of(std::string_view target) {
    return std::string(target.substr(0, target.find('?')));
}

std::string render_head(const ScriptedReply& reply) {
    std::string reason(http::obsolete_reason(static_cast<http::status>(reply.status)));
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    bool has_type = false;
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        if (iequals(name, "Content-Type")) has_type = true;
    }
    if (!has_type && !reply.body.empty()) head += "Content-Type: application/json\r\n";
    // Counts the full body even when cut_body_after shortens what is sent: a 10-byte body cut
    // after 4 still announces 10, so the client can tell it was truncated.
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

}  // namespace

struct HttpDouble::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> tls;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable stopped_signal;
    bool stopped = false;
    std::map<std::string, std::deque<ScriptedReply>> queues;
    Handler handler;
    std::vector<RecordedRequest> recorded;

    // A queued reply wins and is used up; then the handler is asked, and a missing handler or an
    // empty result ends in 404.
    ScriptedReply reply_for(const RecordedRequest& request) {
        Handler current;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(request);
            auto queue = queues.find(request.path());
            if (queue != queues.end() && !queue->second.empty()) {
                ScriptedReply reply = std::move(queue->second.front());
                queue->second.pop_front();
                return reply;
            }
            // Copied so that it runs after the lock is released; a handler may then call enqueue()
            // or requests() without deadlocking on the mutex.
            current = handler;
        }
        if (current) {
            if (auto reply = current(request)) return *reply;
        }
        return ScriptedReply{.status = 404, .body = R"({"error":"not_found"})"};
    }

    template <typename Stream>
    asio::awaitable<void> serve(Stream& stream) {
        boost::system::error_code ec;
        boost::beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // A body over 16 MiB makes the read fail, and the connection ends without a record or a
        // reply.
        parser.body_limit(16 * 1024 * 1024);
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        const auto& message = parser.get();
        RecordedRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = message.body();
        request.received = std::chrono::steady_clock::now();

        ScriptedReply reply = reply_for(request);
        if (reply.delay.count() > 0) {
            // Waits on the io_context instead of sleeping, so other connections are served during
            // the delay.
            asio::steady_timer timer(io, reply.delay);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        std::string bytes = render_head(reply);
        // substr() stops at the end of the body, so a cut beyond its length sends all of it; a cut
        // of 0 sends only the head.
        bytes += reply.cut_body_after ? reply.body.substr(0, *reply.cut_body_after) : reply.body;
        co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    }

    // The socket or TLS stream lives in this coroutine's frame until serve() is done, which is why
    // serve() can take it by reference.
    asio::awaitable<void> session(tcp::socket socket) {
        boost::system::error_code ec;
        if (!tls) {
            co_await serve(socket);
            socket.shutdown(tcp::socket::shutdown_both, ec);
            co_return;
        }
        asio::ssl::stream<tcp::socket> secure(std::move(socket), *tls);
        co_await secure.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await serve(secure);
        secure.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (!acceptor.is_open()) co_return;
                continue;
            }
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }
};

std::string RecordedRequest::path() const {
    return path_of(target);
}

// Names match without regard to case, and the first match wins when a header repeats.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

HttpDouble::HttpDouble() : HttpDouble(Options{}) {}

HttpDouble::HttpDouble(Options options) : state_(std::make_shared<State>()) {
    if (options.tls) {
        state_->tls.emplace(server_tls_context(*options.tls));
    }
    listen_on_loopback(state_->acceptor, options.port);
    asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
    // The lambda holds its own reference to State, so the state outlives the HttpDouble if stop()
    // had to detach the thread. The flag is set once run() has returned, which releases wait().
    state_->thread = std::thread([state = state_] {
        state->io.run();
        std::lock_guard lock(state->mutex);
        state->stopped = true;
        state->stopped_signal.notify_all();
    });
}

HttpDouble::~HttpDouble() {
    stop();
}

std::uint16_t HttpDouble::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string HttpDouble::base_url() const {
    return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

// Lookup uses the request path without its query, so a key containing '?' never matches.
void HttpDouble::enqueue(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->queues[path].push_back(std::move(reply));
}

void HttpDouble::set_handler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpDouble::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

std::vector<RecordedRequest> HttpDouble::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> matching;
    // requests() returns a copy, so its elements can be moved out without touching the recorded
    // list.
    for (auto& request : requests()) {
        if (request.path() == path) matching.push_back(std::move(request));
    }
    return matching;
}

void HttpDouble::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
}

void HttpDouble::wait() {
    std::unique_lock lock(state_->mutex);
    state_->stopped_signal.wait(lock, [&] { return state_->stopped; });
}

// A second call returns early because the thread is no longer joinable, which lets the destructor
// follow an explicit stop().
void HttpDouble::stop() {
    if (!state_ || !state_->thread.joinable()) return;
    state_->io.stop();
    // When called from a handler, this is the server thread itself, and it cannot join itself; it
    // is detached and ends after the handler returns.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
}

TlsIdentity make_self_signed_identity(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses) {
    auto check = [](bool ok, const char* step) {
        if (!ok) throw std::runtime_error(std::string("make_self_signed_identity: ") + step);
    };
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // Version numbers count from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
    // Starting an hour in the past tolerates a peer whose clock runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zantrove test double"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);

    std::string alt;
    for (const auto& dns : dns_names)
        alt += (alt.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const auto& ip : ip_addresses)
        alt += (alt.empty() ? "" : ",") + std::string("IP:") + ip;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, alt}, std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
          std::pair{NID_key_usage, std::string("critical,digitalSignature,keyCertSign")}}) {
        if (value.empty()) continue;
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        check(extension != nullptr, "extension");
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // The signature covers the extensions, so signing comes after the last one is added.
    check(X509_sign(cert, key, EVP_sha256()) > 0, "sign");

    auto to_pem = [&](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        // data points into the BIO's own buffer, so the text is copied before BIO_free().
        long size = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return pem;
    };
    TlsIdentity identity;
    identity.certificate_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    identity.private_key_pem =
        to_pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

}  // namespace zantrove::testing
