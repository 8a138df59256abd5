#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "packages/platform/src/process.hpp"

namespace zantrove {

// Each captured stream keeps at most this many bytes; the rest is read and dropped so the child never blocks.
inline constexpr std::size_t kCaptureLimit = 1024 * 1024;

struct CapturedOutput {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Waits for the child's exit on its pidfd, without holding a thread, and reaps it. Cancellable.
boost::asio::awaitable<ExitStatus> async_wait_exit(Child& child);

// Starts the program with standard input from /dev/null and standard output and error captured (each up to
// `limit` bytes), in a process group of its own; collects both streams to their end and waits for the exit.
// Abandoning the operation (cancellation, a time limit) kills the group and reaps the child before it returns.
// A failure to start throws IoError; so does a failure to read or wait.
boost::asio::awaitable<CapturedOutput> run_captured(SpawnOptions options, std::size_t limit = kCaptureLimit);

}  // namespace zantrove
