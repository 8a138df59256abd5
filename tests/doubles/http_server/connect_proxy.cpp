/*
 * Accepts connections on one background thread and runs each as a coroutine: session() reads the
 * request head, records it, then either answers with an error status or connects to the backend
 * and hands both sockets to two pump() coroutines, one per direction. The coroutines share one
 * State and its io_context, so that single thread drives them. The mutex is there for requests(),
 * which copies the recorded list from the caller's thread.
 */
#include "tests/doubles/http_server/connect_proxy.hpp"

#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zantrove::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// backend_port and refuse_with are set before the thread starts and only read afterwards, so they
// need no lock; recorded does.
struct ConnectProxy::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t backend_port = 0;
    std::optional<std::uint16_t> refuse_with;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> recorded;

    // Copies one direction until end of stream or an error, then shuts down only the sending side
    // of the target, so the opposite direction can still finish. The shared pointers keep both
    // sockets open until the second pump ends.
    static asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        char buffer[16 * 1024];
        boost::system::error_code ec;
        for (;;) {
            std::size_t n =
                co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            co_await asio::async_write(*to, asio::buffer(buffer, n), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        to->shutdown(tcp::socket::shutdown_send, ec);
    }

    asio::awaitable<void> session(std::shared_ptr<tcp::socket> client) {
        boost::system::error_code ec;
        asio::streambuf head;
        // The read may take in bytes past the blank line; they stay in head after parsing and are
        // forwarded once the tunnel is up.
        co_await asio::async_read_until(*client, head, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        std::istream lines(&head);
        RecordedRequest request;
        std::string line;
        std::getline(lines, line);
        std::istringstream first(line);
        first >> request.method >> request.target;
        while (std::getline(lines, line) && line != "\r") {
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            // For "Host: a\r" the text after the colon is " a\r"; dropping the leading spaces and
            // the final carriage return leaves "a".
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (!value.empty() && value.back() == '\r') value.pop_back();
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        request.received = std::chrono::steady_clock::now();
        {
            // Recorded before any answer goes out, so a client that has its answer finds its
            // request in requests().
            std::lock_guard lock(mutex);
            recorded.push_back(request);
        }
        // With no refuse_with, a GET gets 405; with refuse_with 407, even a CONNECT gets 407.
        if (refuse_with || request.method != "CONNECT") {
            std::string answer = "HTTP/1.1 " + std::to_string(refuse_with.value_or(405)) +
                                 " Refused\r\n"
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n";
            co_await asio::async_write(*client, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        auto backend = std::make_shared<tcp::socket>(io);
        co_await backend->async_connect({asio::ip::make_address("127.0.0.1"), backend_port},
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        co_await asio::async_write(*client, asio::buffer(established), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (head.size() > 0) {
            co_await asio::async_write(*backend, head.data(), asio::redirect_error(asio::use_awaitable, ec));
        }
        asio::co_spawn(io, pump(client, backend), asio::detached);
        asio::co_spawn(io, pump(backend, client), asio::detached);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            auto socket = std::make_shared<tcp::socket>(io);
            co_await acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (!acceptor.is_open()) co_return;
                continue;
            }
            asio::co_spawn(io, session(socket), asio::detached);
        }
    }
};

ConnectProxy::ConnectProxy(std::uint16_t backend_port, std::optional<std::uint16_t> refuse_with)
    : state_(std::make_shared<State>()) {
    state_->backend_port = backend_port;
    state_->refuse_with = refuse_with;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // The accept loop is queued before run() starts; without pending work run() would return at
    // once.
    asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
    state_->thread = std::thread([state = state_] { state->io.run(); });
}

ConnectProxy::~ConnectProxy() {
    // Stopping makes run() return without waiting for open tunnels to finish, so the join does not
    // depend on the clients.
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t ConnectProxy::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::vector<RecordedRequest> ConnectProxy::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

}  // namespace zantrove::testing
