#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/local_socket.hpp"
#include "packages/platform/src/local_socket_io.hpp"
#include "packages/platform/src/os_path.hpp"

namespace zantrove {

namespace asio = boost::asio;

namespace {

using local_socket_io::kAwaitTuple;
using local_socket_io::throw_io;

// Whether a socket path fits an address with its terminator.
bool fits_socket_address(const std::filesystem::path& path) {
    return path.native().size() < sizeof(sockaddr_un::sun_path);
}

sockaddr_un socket_address(const std::filesystem::path& path, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = os_path(path);
    // A path is never turned into an abstract-namespace name: it must be non-empty and fit with its terminator.
    if (text.empty()) throw IoError::from_errno(ENOENT);
    if (!fits_socket_address(path)) throw IoError::from_errno(ENAMETOOLONG);
    std::memcpy(address.sun_path, text.data(), text.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return address;
}

}  // namespace

std::filesystem::path local_endpoint_path(const Paths& paths, std::string_view name) {
    const std::string file = std::string(name) + ".sock";
    if (fits_socket_address(paths.runtime() / file)) return paths.runtime_dir() / file;
    const std::filesystem::path folder = "/tmp/zantrove-" + std::to_string(::geteuid());
    ensure_user_private_dir(folder);
    return folder / file;
}

asio::awaitable<LocalSocket> connect_local_socket(std::filesystem::path path,
                                                  std::chrono::milliseconds retry_interval) {
    auto executor = co_await asio::this_coro::executor;
    socklen_t length = 0;
    const sockaddr_un address = socket_address(path, length);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) throw IoError::last();
        LocalSocket socket(executor);
        boost::system::error_code code;
        socket.assign(asio::local::stream_protocol(), fd, code);
        if (code) {
            ::close(fd);
            throw_io(code);
        }
        if (::connect(socket.native_handle(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            co_return socket;
        }
        const int error = errno;
        if (error == EAGAIN) {
            // The server's queue of pending connections is full: every instance is busy.
            socket.close();
            asio::steady_timer pause(executor, retry_interval);
            auto [waited] = co_await pause.async_wait(kAwaitTuple);
            if (waited) throw_io(waited);
            continue;
        }
        if (error == EINPROGRESS) {
            auto [waited] = co_await socket.async_wait(LocalSocket::wait_write, kAwaitTuple);
            if (waited) throw_io(waited);
            int pending = 0;
            socklen_t size = sizeof(pending);
            if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) throw IoError::last();
            if (pending == 0) co_return socket;
            throw IoError::from_errno(pending);
        }
        throw IoError::from_errno(error);
    }
}

const std::string_view kLocalEndpointKind = "Unix socket";
const std::string_view kSystemUserKind = "Linux user";

LocalPeer local_peer(const LocalSocket& socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(const_cast<LocalSocket&>(socket).native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) !=
        0) {
        throw IoError::last();
    }
    if (size != sizeof(credentials)) throw IoError::from_errno(EPROTO);
    return LocalPeer{credentials.pid, std::to_string(credentials.uid)};
}

std::string peer_user(const LocalPeer& peer) {
    return peer.user;
}

std::string this_user() {
    return std::to_string(::geteuid());
}

// The exchanges below call the system directly and wait on the socket only when it has to: a request line fits the
// socket's buffer and a daemon's reply has often arrived by the time it is read, so most calls complete without
// handing a completion through the event loop.

asio::awaitable<void> write_all(LocalSocket& socket, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            ::send(socket.native_handle(), bytes.data() + written, bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count == 0) {
            throw IoError("failed to write whole buffer", std::make_error_code(std::errc::io_error));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto [waited] = co_await socket.async_wait(LocalSocket::wait_write, kAwaitTuple);
            if (waited) throw_io(waited);
        } else if (errno != EINTR) {
            throw IoError::last();
        }
    }
}

asio::awaitable<std::string> read_to_end(LocalSocket& socket, std::size_t limit) {
    // The buffer grows as the reply does: most replies are small, and a large buffer made ready up front costs
    // more than the exchange itself.
    constexpr std::size_t kFirstChunk = 4 * 1024;
    constexpr std::size_t kLargestChunk = 64 * 1024;
    std::string bytes;
    while (bytes.size() < limit) {
        const std::size_t before = bytes.size();
        const std::size_t chunk = std::min({std::max(kFirstChunk, before), kLargestChunk, limit - before});
        bytes.resize(before + chunk);
        ssize_t count = ::recv(socket.native_handle(), bytes.data() + before, chunk, MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing has arrived yet: the event loop reads it as soon as it does (a read, unlike a wait, needs no
            // change to the socket's registration).
            auto [code, received] =
                co_await socket.async_read_some(asio::buffer(bytes.data() + before, chunk), kAwaitTuple);
            if (code && code != asio::error::eof) throw_io(code);
            count = static_cast<ssize_t>(received);
        } else if (count < 0 && errno != EINTR) {
            throw IoError::last();
        }
        bytes.resize(before + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        if (count == 0) break;
    }
    co_return bytes;
}

std::size_t LineReader::receive_now(char* data, std::size_t size) {
    const ssize_t count = ::recv(socket_.native_handle(), data, size, MSG_DONTWAIT);
    if (count == 0) ended_ = true;
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace zantrove
