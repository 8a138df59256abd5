#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/doubles/daemon/endpoint.hpp"

namespace zantrove::doubles {

namespace asio = boost::asio;
using asio::local::stream_protocol;

struct Endpoint::State {
    explicit State(asio::io_context& io) : acceptor(io) {}
    stream_protocol::acceptor acceptor;
    struct stat served {};
};

Endpoint::Endpoint(asio::io_context& io, std::filesystem::path path)
    : io_(io), path_(std::move(path)), state_(std::make_unique<State>(io)) {}

Endpoint::~Endpoint() = default;

void Endpoint::open() {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    if (std::filesystem::exists(std::filesystem::symlink_status(path_))) {
        stream_protocol::socket probe(io_);
        boost::system::error_code code;
        probe.connect(stream_protocol::endpoint(path_.string()), code);
        if (!code) throw std::runtime_error("another daemon already serves " + path_.string());
        std::filesystem::remove(path_, ignored);
    }
    // Bound and listening under a private name first, then moved into place: a client that sees the socket file
    // can always connect.
    const auto staging = path_.parent_path() / (".zantrove-double-" + std::to_string(::getpid()));
    std::filesystem::remove(staging, ignored);
    state_->acceptor.open(stream_protocol());
    state_->acceptor.bind(stream_protocol::endpoint(staging.string()));
    ::chmod(staging.c_str(), 0600);
    state_->acceptor.listen();
    std::filesystem::rename(staging, path_);
    ::stat(path_.c_str(), &state_->served);
}

asio::awaitable<std::optional<LocalSocket>> Endpoint::accept() {
    auto [code, socket] = co_await state_->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (code) co_return std::nullopt;
    co_return std::move(socket);
}

void Endpoint::close() {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    std::error_code removed;
    if (owned()) std::filesystem::remove(path_, removed);
}

bool Endpoint::owned() const {
    struct stat now {};
    return ::stat(path_.c_str(), &now) == 0 && now.st_ino == state_->served.st_ino &&
           now.st_dev == state_->served.st_dev;
}

asio::awaitable<std::optional<std::string>> read_request_line(LocalSocket& client, std::size_t limit) {
    // Read straight from the socket, waiting on it only when nothing has come yet: a client writes its line right
    // after connecting, so it has mostly arrived by the time its connection is accepted.
    constexpr std::size_t kFirstChunk = 4 * 1024;
    std::string bytes;
    while (bytes.size() < limit) {
        const std::size_t before = bytes.size();
        bytes.resize(before + std::min(std::max(kFirstChunk, before), limit - before));
        const ssize_t count =
            ::recv(client.native_handle(), bytes.data() + before, bytes.size() - before, MSG_DONTWAIT);
        const int error = errno;
        bytes.resize(before + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        if (count > 0) {
            const auto end = bytes.find('\n', before);
            if (end == std::string::npos) continue;
            bytes.resize(end);
            co_return bytes;
        }
        if (count == 0) co_return std::nullopt;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            auto [waited] = co_await client.async_wait(LocalSocket::wait_read, asio::as_tuple(asio::use_awaitable));
            if (waited) co_return std::nullopt;
        } else if (error != EINTR) {
            co_return std::nullopt;
        }
    }
    co_return std::nullopt;
}

void end_sending(LocalSocket& client) {
    boost::system::error_code ignored;
    client.shutdown(stream_protocol::socket::shutdown_send, ignored);
}

std::string self_path() {
    std::error_code code;
    auto path = std::filesystem::read_symlink("/proc/self/exe", code);
    return code ? std::string("zantrove") : path.string();
}

}  // namespace zantrove::doubles
