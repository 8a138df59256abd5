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

#include "packages/base/src/text.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/local_socket.hpp"
#include "packages/platform/src/os_path.hpp"

namespace zantrove {

namespace asio = boost::asio;

namespace {

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

[[noreturn]] void throw_io(const boost::system::error_code& code) {
    throw IoError(std::error_code(code));
}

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

LocalPeer local_peer(const LocalSocket& socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(const_cast<LocalSocket&>(socket).native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) !=
        0) {
        throw IoError::last();
    }
    if (size != sizeof(credentials)) throw IoError::from_errno(EPROTO);
    return LocalPeer{credentials.pid, credentials.uid == ::geteuid()};
}

asio::awaitable<void> write_all(LocalSocket& socket, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto [code, count] =
            co_await socket.async_write_some(asio::buffer(bytes.data() + written, bytes.size() - written), kAwaitTuple);
        if (code) throw_io(code);
        if (count == 0) throw IoError("failed to write whole buffer", std::make_error_code(std::errc::io_error));
        written += count;
    }
}

asio::awaitable<std::string> read_to_end(LocalSocket& socket, std::size_t limit) {
    std::string bytes;
    constexpr std::size_t kChunk = 64 * 1024;
    while (bytes.size() < limit) {
        const std::size_t before = bytes.size();
        bytes.resize(before + std::min(kChunk, limit - before));
        auto [code, count] =
            co_await socket.async_read_some(asio::buffer(bytes.data() + before, bytes.size() - before), kAwaitTuple);
        bytes.resize(before + count);
        if (code == asio::error::eof) break;
        if (code) throw_io(code);
    }
    co_return bytes;
}

LineReader::LineReader(LocalSocket socket, std::size_t max_line, std::size_t initial_buffer)
    : socket_(std::move(socket)), max_line_(max_line), chunk_(std::max<std::size_t>(initial_buffer, 1)) {
    buffer_.reserve(chunk_);
}

bool LineReader::line_ready() const {
    if (ended_) return true;
    const std::string_view pending = std::string_view(buffer_).substr(start_);
    const std::size_t newline = pending.find('\n');
    if (newline != std::string_view::npos) return true;
    return pending.size() > max_line_;
}

asio::awaitable<void> LineReader::fill() {
    if (ended_) co_return;
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t before = buffer_.size();
    buffer_.resize(before + chunk_);
    auto [code, count] = co_await socket_.async_read_some(asio::buffer(buffer_.data() + before, chunk_), kAwaitTuple);
    buffer_.resize(before + count);
    if (code == asio::error::eof) {
        ended_ = true;
        co_return;
    }
    if (code) throw_io(code);
}

void LineReader::fill_available() {
    while (!line_ready()) {
        if (start_ > 0 && start_ * 2 >= buffer_.size()) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        const std::size_t before = buffer_.size();
        buffer_.resize(before + chunk_);
        const ssize_t count = ::recv(socket_.native_handle(), buffer_.data() + before, chunk_, MSG_DONTWAIT);
        buffer_.resize(before + (count > 0 ? static_cast<std::size_t>(count) : 0));
        if (count == 0) ended_ = true;
        if (count <= 0) return;
    }
}

std::optional<std::string> LineReader::take_line() {
    const std::string_view pending = std::string_view(buffer_).substr(start_);
    const std::size_t newline = pending.find('\n');
    std::string_view line;
    if (newline != std::string_view::npos) {
        line = pending.substr(0, newline);
        if (line.size() > max_line_) throw LineError("max line length exceeded");
        start_ += newline + 1;
    } else {
        if (pending.size() > max_line_) throw LineError("max line length exceeded");
        if (!ended_) return std::nullopt;
        line = pending;
        start_ = buffer_.size();
        if (line.empty() || line == "\r") return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_utf8_text(line)) throw LineError("stream did not contain valid UTF-8");
    return std::string(line);
}

asio::awaitable<std::optional<std::string>> LineReader::next_line() {
    for (;;) {
        if (line_ready()) {
            const bool at_end = ended_;
            auto line = take_line();
            if (line || at_end) co_return line;
        }
        co_await fill();
    }
}

}  // namespace zantrove
