#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "packages/platform/src/process.hpp"

namespace zantrove {

// Each captured stream keeps at most its last this many bytes (what a program prints last matters most, as a version
// line does); the rest is read and dropped so the child never blocks.
inline constexpr std::size_t kCaptureLimit = 1024 * 1024;

struct CapturedOutput {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Starts the program with standard input from /dev/null and standard output and error captured (each keeping its
// last `limit` bytes), in a process group of its own; collects both streams to their end and waits for the exit.
// Abandoning the operation (cancellation, a time limit) kills the whole group, even when the program itself has
// exited and only what it started still holds its output, and reaps the child before it returns. A failure to
// start throws IoError; so does a failure to read or wait.
boost::asio::awaitable<CapturedOutput> run_captured(SpawnOptions options, std::size_t limit = kCaptureLimit);

}  // namespace zantrove
