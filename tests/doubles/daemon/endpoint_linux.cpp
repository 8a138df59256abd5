/*
 * Serves a Unix domain socket and reads one request line per client, trying plain system calls
 * before it turns to the event loop. After open(), accept() yields clients as bare descriptors. A
 * Client can read its request, reply and end at once; when that is not enough, socket() and
 * received() hand the descriptor and the bytes read so far to read_request_line(). Both ways share
 * receive_line(), so a line may begin in one and end in the other.
 */
#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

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

namespace {

enum class Received { line, nothing_yet, end };

// Receives, without waiting, into `bytes` until a line feed comes (the line is cut there), nothing more has arrived,
// the connection ends or fails, or `limit` bytes hold no line feed.
Received receive_line(int socket, std::string& bytes, std::size_t limit) {
    // Reads grow with what is already held: full ones take the buffer to 4096, 8192, 16384 bytes
    // and so on, the last step cut so that it never passes `limit`.
    constexpr std::size_t kFirstChunk = 4 * 1024;
    while (bytes.size() < limit) {
        const std::size_t before = bytes.size();
        bytes.resize(before + std::min(std::max(kFirstChunk, before), limit - before));
        const ssize_t count = ::recv(socket, bytes.data() + before, bytes.size() - before, MSG_DONTWAIT);
        // Kept before the resize below, since a later library call may change errno.
        const int error = errno;
        bytes.resize(before + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        if (count > 0) {
            // Searching from `before` is enough because earlier bytes held no line feed; a caller
            // that passes bytes in must keep to that. Whatever follows the line feed is dropped.
            const auto end = bytes.find('\n', before);
            if (end == std::string::npos) continue;
            bytes.resize(end);
            return Received::line;
        }
        if (count == 0) return Received::end;
        if (error == EAGAIN || error == EWOULDBLOCK) return Received::nothing_yet;
        if (error != EINTR) return Received::end;
    }
    // The limit counts the line feed: with a limit of 10, nine bytes and a line feed pass, while
    // ten bytes without one end here.
    return Received::end;
}

}  // namespace

struct Client::State {
    State(asio::io_context& io, int socket) : io(io), socket(socket) {}
    asio::io_context& io;
    int socket;  // -1 once ended or handed over
    std::string received;
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}

// A moved-from client has no state, and one that was ended or handed over holds -1, so a
// descriptor is closed here only while it is still owned.
Client::~Client() {
    if (state_ && state_->socket >= 0) ::close(state_->socket);
}

Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::optional<std::string> Client::request_now(std::size_t limit) {
    if (receive_line(state_->socket, state_->received, limit) != Received::line) return std::nullopt;
    return std::exchange(state_->received, std::string());
}

std::size_t Client::send_now(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a SIGPIPE,
        // which would end the process.
        const ssize_t count =
            ::send(state_->socket, bytes.data() + written, bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            break;  // what is left waits for the event loop, which also reports a failure
        }
    }
    return written;
}

void Client::end() {
    ::shutdown(state_->socket, SHUT_WR);
    ::close(std::exchange(state_->socket, -1));
}

LocalSocket Client::socket() {
    LocalSocket socket(state_->io);
    socket.assign(stream_protocol(), state_->socket);
    // Cleared only after assign() has succeeded; if it throws, the destructor still closes the
    // descriptor.
    state_->socket = -1;
    return socket;
}

std::string Client::received() {
    return std::exchange(state_->received, std::string());
}

struct Endpoint::State {
    explicit State(asio::io_context& io) : acceptor(io) {}
    stream_protocol::acceptor acceptor;
    // Device and inode of the socket file as open() left it, for owned() to compare with.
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
        // A connect that succeeds proves a live server; any failure counts as a leftover file,
        // which is then removed.
        probe.connect(stream_protocol::endpoint(path_.string()), code);
        if (!code) throw std::runtime_error("another daemon already serves " + path_.string());
        std::filesystem::remove(path_, ignored);
    }
    // Bound and listening under a private name first, then moved into place: a client that sees the socket file
    // can always connect.
    const auto staging = path_.parent_path() / (".zantrove-double-" + std::to_string(::getpid()));
    // bind fails on a path that exists, as when an earlier process with the same id left its file.
    std::filesystem::remove(staging, ignored);
    state_->acceptor.open(stream_protocol());
    state_->acceptor.bind(stream_protocol::endpoint(staging.string()));
    ::chmod(staging.c_str(), 0600);
    state_->acceptor.listen();
    // Without this, accept4 would block the whole thread when no client waits, instead of
    // returning EAGAIN.
    state_->acceptor.non_blocking(true);
    std::filesystem::rename(staging, path_);
    ::stat(path_.c_str(), &state_->served);
}

asio::awaitable<std::optional<Client>> Endpoint::accept() {
    // Accepted straight from the listening socket, without registering the connection with the event loop; the
    // loop waits only when no client is there.
    for (;;) {
        const int socket = ::accept4(state_->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) co_return Client(std::make_unique<Client::State>(io_, socket));
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Readiness is only a hint, so the loop tries accept4 again afterwards. close()
            // cancels this wait, which gives an error and ends accepting.
            auto [code] = co_await state_->acceptor.async_wait(stream_protocol::acceptor::wait_read,
                                                               asio::as_tuple(asio::use_awaitable));
            if (code) co_return std::nullopt;
        } else if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO) {
            co_return std::nullopt;
        }
    }
}

// Removes the file only while it is still this endpoint's, so a socket that another daemon has put
// in its place stays.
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

asio::awaitable<std::optional<std::string>> read_request_line(LocalSocket& client, std::size_t limit,
                                                              std::string received) {
    for (;;) {
        switch (receive_line(client.native_handle(), received, limit)) {
            case Received::line:
                co_return received;
            case Received::end:
                co_return std::nullopt;
            case Received::nothing_yet:
                // The partial line stays in `received` across waits, and the next round appends to
                // it.
                auto [waited] = co_await client.async_wait(LocalSocket::wait_read, asio::as_tuple(asio::use_awaitable));
                if (waited) co_return std::nullopt;
        }
    }
}

// Only the sending side is shut down: the client reads its end while the descriptor stays open.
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
