/*
 * Turns received chunks into lines through one buffer that the reader's methods share. fill and
 * fill_available append to its end, take_line moves start_ past each line it hands out, and
 * compact later erases that used front. next_line takes a line as soon as line_ready allows it and
 * otherwise awaits one more fill. Once ended_ is set, answers come from the buffer alone.
 */
#include "packages/platform/src/local_socket.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "packages/base/src/text.hpp"
#include "packages/platform/src/local_socket_io.hpp"

// The parts of local endpoints that are the same on every system: the line reader.

namespace zantrove {

namespace asio = boost::asio;

namespace {

using local_socket_io::end_of_stream;
using local_socket_io::kAwaitTuple;
using local_socket_io::throw_io;

}  // namespace

LineReader::LineReader(LocalSocket socket, std::size_t max_line, std::size_t initial_buffer)
    : socket_(std::move(socket)), max_line_(max_line), chunk_(std::max<std::size_t>(initial_buffer, 1)) {
    buffer_.reserve(chunk_);
}

bool LineReader::line_ready() const {
    if (ended_) return true;
    const std::string_view pending = std::string_view(buffer_).substr(start_);
    const std::size_t newline = pending.find('\n');
    if (newline != std::string_view::npos) return true;
    // Too many pending bytes also count as ready, so that take_line throws instead of the buffer
    // growing on: with a limit of 10, the 11th byte without a line feed is enough.
    return pending.size() > max_line_;
}

void LineReader::compact() {
    // Waiting for half keeps the moving of bytes rare: of 10 buffered bytes, 6 used ones are
    // erased but 4 stay.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

asio::awaitable<void> LineReader::fill() {
    if (ended_) co_return;
    compact();
    const std::size_t before = buffer_.size();
    buffer_.resize(before + chunk_);
    auto [code, count] = co_await socket_.async_read_some(asio::buffer(buffer_.data() + before, chunk_), kAwaitTuple);
    // Cut back before the error is looked at, so that a failed or cancelled read leaves no filler
    // bytes behind.
    buffer_.resize(before + count);
    if (end_of_stream(code)) {
        ended_ = true;
        co_return;
    }
    if (code) throw_io(code);
}

void LineReader::fill_available() {
    while (!line_ready()) {
        compact();
        const std::size_t before = buffer_.size();
        buffer_.resize(before + chunk_);
        const std::size_t count = receive_now(buffer_.data() + before, chunk_);
        buffer_.resize(before + count);
        if (count == 0) return;
    }
}

std::optional<std::string> LineReader::take_line() {
    const std::string_view pending = std::string_view(buffer_).substr(start_);
    const std::size_t newline = pending.find('\n');
    std::string_view line;
    if (newline != std::string_view::npos) {
        line = pending.substr(0, newline);
        if (line.size() > max_line_) throw LineError("max line length exceeded");
        // Moved before the UTF-8 check, so the next call goes on after a line rejected there,
        // while an over-long line stays and fails again.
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
