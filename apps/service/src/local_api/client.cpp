/*
 * Talks to the local daemon over its socket. Both kinds of call begin in connect_and_send, which
 * connects, checks which user the peer process belongs to and only then writes one request line.
 * local_request reads the connection to its end and decodes a single reply, while local_stream
 * keeps the connection open, takes the first line as the reply and leaves the later lines to
 * next_stream_item as events. That function also mixes in the ticks of a StreamInterval. Failures
 * are wrapped with the step that failed, and is_daemon_unreachable searches the wrapped causes.
 */
#include "apps/service/src/local_api/client.hpp"

#include <random>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "apps/service/src/diagnostics/trace.hpp"
#include "apps/service/src/local_api/limits.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove {

namespace asio = boost::asio;

namespace {

// Either there is no socket at the path or nothing is listening on it. Other failures, such as a
// denied permission, do not count as unreachable.
bool unreachable_code(const std::error_code& code) {
    return code == std::errc::no_such_file_or_directory || code == std::errc::connection_refused;
}

std::size_t frame_bytes() {
    return static_cast<std::size_t>(wire_limits().frame_bytes);
}

// "named pipe" at the start of a sentence.
std::string sentence_case(std::string_view words) {
    std::string text(words);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Never returns, so callers can go on to use the successful reply right after the check.
[[noreturn]] void fail_with_reply_error(const LocalReply::Error& error) {
    throw Error("zantrove daemon request failed: " + error.message);
}

// Reads the next line of the stream and decodes it; none at the end of the stream.
template <typename T, typename Decode>
asio::awaitable<std::optional<T>> read_stream_line(LocalStream& stream, Decode decode) {
    // Kept outside the try blocks so that reading and decoding fail with different messages: a
    // broken connection is not reported as malformed JSON.
    std::optional<std::string> line;
    try {
        line = co_await stream.reader().next_line();
    } catch (...) {
        rethrow_with("Failed to read the local zantrove daemon stream.");
    }
    if (!line) co_return std::nullopt;
    try {
        co_return decode(*line);
    } catch (...) {
        rethrow_with("The local zantrove daemon streamed malformed JSON.");
    }
}

bool coin_flip() {
    // One generator per thread, seeded at its first use there, so that threads share no state and
    // need no lock.
    thread_local std::minstd_rand generator{std::random_device{}()};
    return (generator() & 1u) != 0;
}

StreamItem failed_item(std::exception_ptr error) {
    StreamItem item;
    item.kind = StreamItem::Kind::Failed;
    item.error = std::move(error);
    return item;
}

// The next line as an event, when one is ready.
asio::awaitable<StreamItem> take_event(LocalStream& stream) {
    // Failures become a Failed item instead of an exception, so the caller learns of events, the
    // end of the stream and read or decode errors through the same return value.
    try {
        auto event = co_await read_stream_line<ActivityEvent>(
            stream, [](const std::string& line) { return decode_activity_event(line); });
        StreamItem item;
        if (event) {
            item.kind = StreamItem::Kind::Event;
            item.event = std::move(event);
        } else {
            item.kind = StreamItem::Kind::Ended;
        }
        co_return item;
    } catch (...) {
        co_return failed_item(std::current_exception());
    }
}

}  // namespace

std::string pipe_uuid(std::string_view home_path) {
    // A name-based UUID: the same bytes always give the same result, so both ends find the same
    // endpoint without exchanging anything. The bytes are hashed as they are, so "/home/a" and
    // "/home/a/" give different names.
    boost::uuids::name_generator_sha1 generate(boost::uuids::ns::oid());
    return boost::uuids::to_string(generate(home_path.data(), home_path.size()));
}

std::filesystem::path pipe_name(const Paths& paths) {
    // The home folder's bytes as UTF-8 (a Windows path holds UTF-16).
    const std::u8string home = paths.home().u8string();
    // The view points into the named string above, which has to live until the UUID is made. The
    // cast is needed because u8string() holds char8_t in C++20.
    return local_endpoint_path(
        paths, "zantrove-" + pipe_uuid(std::string_view(reinterpret_cast<const char*>(home.data()), home.size())));
}

void verify_pipe_peer(const LocalPeer& peer, const std::string& expected_user) {
    if (peer_user(peer) != expected_user) {
        throw Error(sentence_case(kLocalEndpointKind) + " peer process " + std::to_string(peer.process_id) +
                    " belongs to a different " + std::string(kSystemUserKind) + ".");
    }
}

asio::awaitable<LocalSocket> connect_and_send(std::filesystem::path pipe, LocalRequest request,
                                              std::optional<std::string> expected_user) {
    // The line is ready before the connection opens, so that it follows the connection at once: a daemon woken by
    // the connection finds the request there instead of going back to wait for it. A line that cannot be written
    // still fails only after the connection and the peer check, as if it were made there.
    std::string line;
    std::exception_ptr unserializable;
    try {
        line = request_line(request, current_trace_id());
    } catch (...) {
        unserializable = std::current_exception();
    }

    std::optional<LocalSocket> connected;
    try {
        // Only the connection attempt is inside this try, so that its message is not put on
        // failures of the later steps.
        connected.emplace(co_await connect_local_socket(pipe, kBusyRetryInterval));
    } catch (...) {
        rethrow_with("Could not connect to the local daemon at " + pipe.string() + ".");
    }
    LocalSocket socket = std::move(*connected);

    LocalPeer peer;
    try {
        peer = local_peer(socket);
    } catch (...) {
        rethrow_with("Could not identify the " + std::string(kLocalEndpointKind) + " daemon process.");
    }
    try {
        // This must stay ahead of the write: until the peer's user has been compared, no byte of
        // the request leaves this process. Without an expected user the peer must belong to the
        // user running this code.
        verify_pipe_peer(peer, expected_user ? *expected_user : this_user());
    } catch (...) {
        rethrow_with("Rejected the " + std::string(kLocalEndpointKind) + " daemon before sending request data.");
    }

    if (unserializable) std::rethrow_exception(unserializable);
    try {
        co_await write_all(socket, line);
    } catch (...) {
        rethrow_with("Failed to send the request to the local zantrove daemon.");
    }
    co_return socket;
}

asio::awaitable<json::Value> local_request(std::filesystem::path pipe, LocalRequest request) {
    // Sets no time limit of its own. The reply is complete only when the daemon closes its side,
    // so callers that must not wait for long use one of the timed variants below.
    LocalSocket socket = co_await connect_and_send(pipe, std::move(request));
    const std::size_t limit = frame_bytes();
    std::string body;
    try {
        // One byte beyond the limit tells an over-long reply from one of exactly the limit.
        body = co_await read_to_end(socket, limit + 1);
    } catch (...) {
        rethrow_with("Failed to read the local zantrove daemon response.");
    }
    boost::system::error_code ignored;
    // The reply has been read in full or found too long by now, so an error on closing changes
    // nothing and is dropped.
    socket.close(ignored);
    // With a limit of 100 at most 101 bytes are read: a body of 100 passes and one of 101 is
    // refused before any decoding.
    if (body.size() > limit) {
        throw Error("The local zantrove daemon returned more than " + std::to_string(limit) + " bytes.");
    }
    std::variant<json::Value, LocalReply::Error> reply;
    try {
        reply = decode_local_reply_value(body);
    } catch (...) {
        rethrow_with("The local zantrove daemon returned malformed JSON.");
    }
    if (auto* error = std::get_if<LocalReply::Error>(&reply)) fail_with_reply_error(*error);
    co_return std::move(std::get<json::Value>(reply));
}

asio::awaitable<json::Value> local_request_with_timeout(std::filesystem::path pipe, LocalRequest request,
                                                        std::chrono::steady_clock::duration limit) {
    co_return co_await with_timeout(limit, local_request(std::move(pipe), std::move(request)),
                                    std::string(kLocalRequestTimedOut));
}

asio::awaitable<json::Value> local_request_within(std::filesystem::path pipe, LocalRequest request,
                                                  std::chrono::steady_clock::duration limit, std::string timed_out) {
    // A limit below kLocalRequestLimit runs on one timer, so a timeout always carries the caller's
    // message. From that limit upwards two timers are nested: the inner one has the default limit
    // and message of local_request_with_timeout, the outer one the caller's. A limit of exactly
    // kLocalRequestLimit takes the nested way.
    if (limit < kLocalRequestLimit) {
        co_return co_await with_timeout(limit, local_request(std::move(pipe), std::move(request)),
                                        std::move(timed_out));
    }
    co_return co_await with_timeout(limit, local_request_with_timeout(std::move(pipe), std::move(request)),
                                    std::move(timed_out));
}

LocalStream::LocalStream(LocalSocket socket) : reader_(std::move(socket), frame_bytes(), 8192) {}

asio::awaitable<LocalStream> open_stream(std::filesystem::path pipe, LocalRequest request) {
    co_return LocalStream(co_await connect_and_send(std::move(pipe), std::move(request)));
}

// Meant for the first line after opening, which is a reply and not an event. It has to be read
// before next_stream_item is used, or that would try to decode the reply as an event.
asio::awaitable<std::optional<LocalReply>> read_stream_reply(LocalStream& stream) {
    co_return co_await read_stream_line<LocalReply>(stream,
                                                    [](const std::string& line) { return decode_local_reply(line); });
}

asio::awaitable<LocalStream> local_stream(std::filesystem::path pipe, LocalRequest request,
                                          std::chrono::steady_clock::duration limit) {
    // Opening and waiting for the reply each get the full limit, so with 5 seconds the whole call
    // may take almost 10.
    LocalStream stream =
        co_await with_timeout(limit, open_stream(pipe, std::move(request)), std::string(kLocalRequestTimedOut));
    const auto reply = co_await with_timeout(limit, read_stream_reply(stream), std::string(kLocalRequestTimedOut));
    // An empty result means the stream ended before its first line, which is a fault here although
    // it is a normal end later on.
    if (!reply) throw Error("The local zantrove daemon closed the stream before replying.");
    if (const auto* error = std::get_if<LocalReply::Error>(&reply->value)) fail_with_reply_error(*error);
    // The same stream object is handed on, so events that arrived together with the reply are
    // still in its reader's buffer.
    co_return stream;
}

StreamInterval::StreamInterval(const asio::any_io_executor& executor, std::chrono::steady_clock::duration period)
    : timer_(executor), period_(period), next_(std::chrono::steady_clock::now() + period) {}

void StreamInterval::set_running(bool running) {
    // Only the change from stopped to running restarts the period. Calling this again with true
    // leaves the next tick where it is; otherwise frequent calls would keep pushing it away.
    if (running && !running_) next_ = std::chrono::steady_clock::now() + period_;
    running_ = running;
}

bool StreamInterval::due() const {
    return running_ && std::chrono::steady_clock::now() >= next_;
}

void StreamInterval::consume() {
    const auto now = std::chrono::steady_clock::now();
    // Steps from the planned time, not from now, so that small delays do not add up. With a period
    // of 1000 and a tick planned for 5000, consuming it at 5200 plans 6000. At 7300 that time is
    // already past, so the next is 8300 and the missed ticks are dropped instead of fired in a
    // burst.
    next_ += period_;
    if (next_ <= now) next_ = now + period_;
}

asio::awaitable<void> StreamInterval::wait() {
    // A time already past completes the wait at once. Waiting does not use up the tick; that is
    // left to consume().
    timer_.expires_at(next_);
    // as_tuple returns the error as a value, so that a wait cancelled because bytes arrived first
    // ends quietly instead of throwing.
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<StreamItem> next_stream_item(LocalStream& stream, StreamInterval& interval) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // With the interval stopped there is nothing to race against, so this waits for the next
        // line alone. Starting the interval meanwhile takes effect only at the next call.
        if (!interval.running()) co_return co_await take_event(stream);
        // Lines that have already arrived count as ready, so that a due tick cannot keep them waiting.
        if (!stream.reader().line_ready()) stream.reader().fill_available();
        const bool line_ready = stream.reader().line_ready();
        const bool tick_due = interval.due();
        // When a line and a tick are both ready a coin decides, so that neither a busy stream nor
        // a short period can hold the other back for good.
        if (tick_due && (!line_ready || coin_flip())) {
            interval.consume();
            // A default-constructed item is how the tick is reported to the caller.
            co_return StreamItem{};
        }
        if (line_ready) co_return co_await take_event(stream);

        // Nothing ready: wait for more bytes or the tick, whichever comes first. Bytes received before a tick stay
        // in the reader's buffer. A failed read ends the wait at once.
        auto race =
            asio::experimental::make_parallel_group(asio::co_spawn(executor, stream.reader().fill(), asio::deferred),
                                                    asio::co_spawn(executor, interval.wait(), asio::deferred));
        // wait_for_one cancels the slower operation, and the group completes only after both have
        // ended. So no read is still using the buffer when the loop starts over, and the two
        // coroutines do not outlive the stream and interval they refer to.
        auto [order, fill_error, wait_error] =
            co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        // Index 0 is the read. Its error counts only when it finished first; after a tick the read
        // was cancelled, and an error from that is no failure of the stream.
        if (order[0] == 0 && fill_error) {
            co_return failed_item(
                std::make_exception_ptr(Error("Failed to read the local zantrove daemon stream.", fill_error)));
        }
    }
}

bool is_daemon_unreachable(const std::exception_ptr& error) {
    // The whole chain is searched because connect_and_send wraps the system error: a refused
    // connection arrives as "Could not connect to the local daemon", with the code found only on
    // the inner cause.
    return any_in_chain(error, [](const std::exception& e) {
        if (const auto* io = dynamic_cast<const IoError*>(&e)) return unreachable_code(io->code());
        if (const auto* system = dynamic_cast<const std::system_error*>(&e)) return unreachable_code(system->code());
        return false;
    });
}

}  // namespace zantrove
