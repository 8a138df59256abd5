#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "apps/service/src/local_api/activity.hpp"
#include "apps/service/src/local_api/protocol.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/platform/src/local_socket.hpp"
#include "packages/platform/src/paths.hpp"

// The client of the daemon's local API: a Unix stream socket (a named pipe on Windows) per user, one connection per
// request. The coroutines take their arguments by value, so temporaries may be passed.
namespace zantrove {

// The time between attempts to connect while every instance of the daemon's socket is busy.
inline constexpr std::chrono::milliseconds kBusyRetryInterval{50};
// The limit of a whole ordinary request, and of each of the two steps of opening a stream.
inline constexpr std::chrono::seconds kLocalRequestLimit{70};
inline constexpr std::string_view kLocalRequestTimedOut =
    "Timed out waiting for the local zantrove daemon after 70 seconds.";

// The v5 UUID (OID namespace, SHA-1) of the home folder path's bytes as given, lower-case and hyphenated.
std::string pipe_uuid(std::string_view home_path);

// The daemon's endpoint: the local endpoint "zantrove-{uuid}" (local_endpoint_path) of the home folder's UTF-8 bytes.
// On Linux a socket in XDG_RUNTIME_DIR when that is set and absolute, else in the private state folder, or in a
// short private folder when the path would not fit a socket address; on Windows the named pipe. Fails with the home
// and state folder errors.
std::filesystem::path pipe_name(const Paths& paths);

// Opens the endpoint, makes sure the daemon runs as our user (`expected_user`, a test seam, else this_user()) before
// a byte is written, and writes the request line. Failures: "Could not connect to the local daemon at {}.", "Could
// not identify the Unix socket daemon process.", "Rejected the Unix socket daemon before sending request data.", the
// request line's serialization errors and "Failed to send the request to the local zantrove daemon." (each over its
// cause). Windows names the named pipe in place of the Unix socket.
boost::asio::awaitable<LocalSocket> connect_and_send(std::filesystem::path pipe, LocalRequest request,
                                                     std::optional<std::string> expected_user = std::nullopt);

// Succeeds when the endpoint's server runs as `expected_user`; otherwise "Unix socket peer process {pid} belongs to
// a different Linux user." ("Named pipe peer process {pid} belongs to a different Windows user." on Windows), or the
// failure to learn the peer's user (peer_user).
void verify_pipe_peer(const LocalPeer& peer, const std::string& expected_user);

// One request on a connection of its own to the daemon's socket `pipe`: the reply is read to the end of the stream (at
// most frameBytes bytes) and decoded; the result is the "data" of an "ok" reply. Failures: those of connect_and_send,
// "Failed to read the local zantrove daemon response.", "The local zantrove daemon returned more than {frameBytes}
// bytes.", "The local zantrove daemon returned malformed JSON." (over the decoder's fault) and "zantrove daemon request
// failed: {message}". The data is the generic value of decode_local_reply_value, for the payload readers.
boost::asio::awaitable<json::Value> local_request(std::filesystem::path pipe, LocalRequest request);

// local_request under the 70-second limit (the limit is a parameter for tests; the message names 70 seconds).
boost::asio::awaitable<json::Value> local_request_with_timeout(
    std::filesystem::path pipe, LocalRequest request, std::chrono::steady_clock::duration limit = kLocalRequestLimit);

// local_request bounded as a whole by `limit`, failing with TimeoutError(`timed_out`) when it passes, with the
// 70-second limit of local_request_with_timeout underneath. That one can only pass first when `limit` is not
// shorter, so it is set only then.
boost::asio::awaitable<json::Value> local_request_within(std::filesystem::path pipe, LocalRequest request,
                                                         std::chrono::steady_clock::duration limit,
                                                         std::string timed_out);

// An open streamed reply: the connection and its line reader (lines of at most frameBytes bytes). Dropping it
// closes the connection.
class LocalStream {
public:
    explicit LocalStream(LocalSocket socket);

    LineReader& reader() { return reader_; }

private:
    LineReader reader_;
};

// connect_and_send, then the line reader over the connection; nothing is read yet.
boost::asio::awaitable<LocalStream> open_stream(std::filesystem::path pipe, LocalRequest request);

// The next line as a reply envelope; none when the stream has ended. Failures: "Failed to read the local zantrove
// daemon stream." and "The local zantrove daemon streamed malformed JSON." (over their causes).
boost::asio::awaitable<std::optional<LocalReply>> read_stream_reply(LocalStream& stream);

// Opens a streamed request and reads its reply line, each step under the limit: the stream is handed back after an
// "ok" reply. Failures: those of open_stream and read_stream_reply, the time limit, "The local zantrove daemon closed
// the stream before replying." and "zantrove daemon request failed: {message}".
boost::asio::awaitable<LocalStream> local_stream(std::filesystem::path pipe, LocalRequest request,
                                                 std::chrono::steady_clock::duration limit = kLocalRequestLimit);

// The caller's interval for next_stream_item: ticks once per period while it runs, the first tick one period after it
// is made or started again. Missed ticks are not made up for. A stopped interval never ticks: next_stream_item then
// waits for the stream alone, with no timer armed.
class StreamInterval {
public:
    StreamInterval(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::duration period);

    bool running() const { return running_; }
    // Starting an interval that runs, or stopping one that is stopped, changes nothing.
    void set_running(bool running);
    bool due() const;
    void consume();
    // Waits until the tick is due (without consuming it). Cancellable.
    boost::asio::awaitable<void> wait();

private:
    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point next_;
    bool running_ = true;
};

// What next_stream_item found first.
struct StreamItem {
    enum class Kind : std::uint8_t { Tick, Event, Ended, Failed };
    Kind kind = Kind::Tick;
    std::optional<ActivityEvent> event;  // with Event
    std::exception_ptr error;            // with Failed
};

// Waits for the next activity event of the stream or the interval's next tick, whichever comes first; when both are
// ready the one taken is chosen at random. A tick leaves a partly received line buffered. With the interval stopped
// it waits for the stream alone.
boost::asio::awaitable<StreamItem> next_stream_item(LocalStream& stream, StreamInterval& interval);

// True when some failure of the chain is an I/O error of kind not-found or connection-refused: no daemon listens.
bool is_daemon_unreachable(const std::exception_ptr& error);

}  // namespace zantrove
