/*
 * Serves clients over a Windows named pipe, one pipe instance for each, with accepting and reading
 * done through the event loop. open() creates the first instance; accept() waits on it, moves it
 * into a Client once connected and leaves the slot empty, so the next call creates another.
 * Immediate reads and sends do nothing, so callers go on with socket() and read_request_line().
 */
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <windows.h>

#include "tests/doubles/daemon/endpoint.hpp"

namespace zantrove::doubles {

namespace asio = boost::asio;

struct Client::State {
    std::optional<LocalSocket> socket;
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// A pipe's bytes are read through the event loop only.
std::optional<std::string> Client::request_now(std::size_t) {
    return std::nullopt;
}
std::size_t Client::send_now(std::string_view) {
    return 0;
}

void Client::end() {
    boost::system::error_code ignored;
    state_->socket->close(ignored);
}

// Empties the optional, so neither end() nor socket() may be called afterwards.
LocalSocket Client::socket() {
    LocalSocket socket = std::move(*state_->socket);
    state_->socket.reset();
    return socket;
}

std::string Client::received() {
    return {};
}

struct Endpoint::State {
    std::optional<LocalSocket> listening;  // the instance waiting for the next client
    bool closed = false;
};

namespace {

// A new instance of the pipe; the first one fails when another server has the pipe already.
HANDLE create_instance(const std::filesystem::path& path, bool first) {
    // Without FILE_FLAG_OVERLAPPED the event loop could not drive the handle.
    return ::CreateNamedPipeW(path.c_str(),
                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                              PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
}

std::string text(const std::filesystem::path& path) {
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Endpoint::Endpoint(asio::io_context& io, std::filesystem::path path)
    : io_(io), path_(std::move(path)), state_(std::make_unique<State>()) {}

Endpoint::~Endpoint() = default;

void Endpoint::open() {
    const HANDLE instance = create_instance(path_, true);
    if (instance == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("another daemon already serves " + text(path_) + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
    state_->listening.emplace(io_, instance);
}

asio::awaitable<std::optional<Client>> Endpoint::accept() {
    if (state_->closed) co_return std::nullopt;
    if (!state_->listening) {
        // Not asked for as the first instance: earlier clients may still hold theirs, and the call
        // would then fail.
        const HANDLE instance = create_instance(path_, false);
        if (instance == INVALID_HANDLE_VALUE) co_return std::nullopt;
        state_->listening.emplace(io_, instance);
    }
    auto connect = [this](auto handler) {
        asio::windows::overlapped_ptr overlapped(io_, std::move(handler));
        const BOOL connected = ::ConnectNamedPipe(state_->listening->native_handle(), overlapped.get());
        const DWORD error = ::GetLastError();
        // Only ERROR_IO_PENDING promises a completion later; after any other error the handler
        // must be completed by hand, or the coroutine would never resume.
        if (!connected && error != ERROR_IO_PENDING) {
            // A client that came before the wait is connected already.
            overlapped.complete(
                error == ERROR_PIPE_CONNECTED
                    ? boost::system::error_code()
                    : boost::system::error_code(static_cast<int>(error), asio::error::get_system_category()),
                0);
        } else {
            // The pending operation owns the handler from here on; otherwise the wrapper would
            // destroy it on leaving the scope.
            overlapped.release();
        }
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    auto [code, ignored] =
        co_await asio::async_initiate<decltype(token), void(boost::system::error_code, std::size_t)>(connect, token);
    if (code || state_->closed) co_return std::nullopt;
    auto client = std::make_unique<Client::State>();
    client->socket.emplace(std::move(*state_->listening));
    // A moved-from socket would still fill the optional, and the next accept() would wait on it
    // instead of creating an instance.
    state_->listening.reset();
    co_return Client(std::move(client));
}

// Closing the handle ends a pending wait in accept(). The flag also keeps a wait that has just
// completed from yielding a client, and later calls from creating an instance.
void Endpoint::close() {
    state_->closed = true;
    boost::system::error_code ignored;
    if (state_->listening) state_->listening->close(ignored);
}

bool Endpoint::owned() const {
    return !state_->closed;  // a pipe lives exactly as long as its server's instances
}

asio::awaitable<std::optional<std::string>> read_request_line(LocalSocket& client, std::size_t limit,
                                                              std::string received) {
    // The buffer cannot grow past `limit`, line feed included, so a longer line ends the read with
    // an error.
    asio::streambuf buffer(limit);
    buffer.commit(asio::buffer_copy(buffer.prepare(received.size()), asio::buffer(received)));
    auto [code, size] = co_await asio::async_read_until(client, buffer, '\n', asio::as_tuple(asio::use_awaitable));
    if (code) co_return std::nullopt;
    // `size` counts the line feed: for two letters and a line feed it is 3, and 2 bytes are
    // returned. Bytes after the line feed are dropped.
    co_return std::string(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + size - 1);
}

void end_sending(LocalSocket&) {
    // A pipe has no half close: its client sees the end when the instance is closed.
}

std::string self_path() {
    // Room for the longest path Windows allows and its terminator. The returned length leaves the
    // terminator out; on failure it is 0 and the path comes out empty.
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return text(path);
}

}  // namespace zantrove::doubles
