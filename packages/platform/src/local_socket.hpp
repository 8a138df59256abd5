#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#ifdef _WIN32
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <boost/asio/local/stream_protocol.hpp>
#endif

#include "packages/base/src/error.hpp"
#include "packages/platform/src/paths.hpp"
#include "packages/platform/src/process.hpp"

// Local endpoints of this user for the daemon's local API (Unix stream sockets; named pipes on Windows): where an
// endpoint lives, connecting with the busy-retry rule, which user the peer runs as, writing a request, and bounded
// reads (the whole reply, or one line at a time). Every operation is a coroutine on the caller's executor and stops
// at its current wait when its cancellation slot fires.
namespace zantrove {

#ifdef _WIN32
using LocalSocket = boost::asio::windows::stream_handle;  // a named pipe's client end, opened for overlapped I/O
#else
using LocalSocket = boost::asio::local::stream_protocol::socket;
#endif

// How messages name this system's local endpoints and its users: "Unix socket" and "Linux user" ("named pipe" and
// "Windows user" on Windows).
extern const std::string_view kLocalEndpointKind;
extern const std::string_view kSystemUserKind;

// The address of this user's local endpoint called `name`: the socket "{name}.sock" in the runtime folder when that
// path fits a socket address, else in a short folder of this user alone, /tmp/zantrove-{uid} (made 0700 and checked
// by ensure_user_private_dir), so that every home folder gets an endpoint. On Windows the pipe \\.\pipe\{name}.
// Fails with the folders' errors.
std::filesystem::path local_endpoint_path(const Paths& paths, std::string_view name);

// Connects to the endpoint at `path`. While every instance of the server is busy (EAGAIN from a full listen queue;
// ERROR_PIPE_BUSY on Windows) it waits `retry_interval` and tries again, without a count: only the caller's time
// limit ends that loop. Any other failure is an IoError with the system's code (not-found when nothing listens at
// the path, connection-refused for a stale socket file).
boost::asio::awaitable<LocalSocket> connect_local_socket(std::filesystem::path path,
                                                         std::chrono::milliseconds retry_interval);

// The process at the other end of a connection, as it was when it started listening.
struct LocalPeer {
    ProcessId process_id = 0;
    // The user it runs as, as the system writes users ("1000"; a SID such as "S-1-5-21-...-1001" on Windows), when
    // the connection itself tells it; empty when it is read from the process (peer_user), as on Windows.
    std::string user;
};
// The connected endpoint's peer. IoError on failure.
LocalPeer local_peer(const LocalSocket& socket);
// The user the peer runs as. On Windows its process token's user, with the errors "Could not authenticate the named
// pipe peer process." and those of this_user (each over the system's error).
std::string peer_user(const LocalPeer& peer);
// The user this process runs as, in the form peer_user gives. On Windows the errors "Could not open the pipe
// process's access token.", "Could not determine the Windows token user size.", "Could not read the Windows token
// user." and "Could not encode the Windows user SID." (each over the system's error).
std::string this_user();

// Writes every byte. A write that accepts nothing is an IoError (write-zero); other failures are IoErrors too.
boost::asio::awaitable<void> write_all(LocalSocket& socket, std::string_view bytes);

// Reads until the peer closes the stream, but never more than `limit` bytes in total: a result of exactly `limit`
// bytes means the peer may have had more to say. Read failures are IoErrors.
boost::asio::awaitable<std::string> read_to_end(LocalSocket& socket, std::size_t limit);

// A fault of the line reader other than an I/O error: an over-long line or a line that is not UTF-8.
class LineError : public Error {
public:
    using Error::Error;
};

// Splits a socket's byte stream into lines. A line ends at a line feed, and a carriage return right before it is
// dropped; the last line counts without a line feed unless it is empty (or a lone carriage return). A line holds at
// most `max_line` bytes before its line feed ("max line length exceeded") and must be UTF-8.
class LineReader {
public:
    LineReader(LocalSocket socket, std::size_t max_line, std::size_t initial_buffer = 8192);

    // The next line, or none at the end of the stream. Throws IoError or LineError. Cancelling it leaves every
    // byte already received in the buffer.
    boost::asio::awaitable<std::optional<std::string>> next_line();

    // Whether next_line can answer from what is buffered, without waiting for the peer.
    bool line_ready() const;

    // Receives once more into the buffer (nothing at the end of the stream). Cancelling it loses nothing.
    boost::asio::awaitable<void> fill();

    // Takes in, without waiting, what has already arrived, until a line is ready or nothing more is there. A read
    // failure is left for the next fill to report.
    void fill_available();

    LocalSocket& socket() { return socket_; }

private:
    std::optional<std::string> take_line();
    // Drops the bytes already handed out once they are at least half of the buffer.
    void compact();
    // Takes, without waiting, what has already arrived (at most `size` bytes) into `data` and says how much it took:
    // 0 when nothing is there or the read failed (left for the next fill to report). Marks the end of the stream.
    std::size_t receive_now(char* data, std::size_t size);

    LocalSocket socket_;
    std::size_t max_line_;
    std::size_t chunk_;
    std::string buffer_;
    std::size_t start_ = 0;  // bytes of buffer_ already handed out
    bool ended_ = false;
};

}  // namespace zantrove
