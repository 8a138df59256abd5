#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "packages/base/src/semver.hpp"

namespace zantrove {

// How long the tool may take to answer `--version`, all attempts included.
inline constexpr std::chrono::seconds kCliVersionTimeout{5};

// Runs `<path> --version` and reads the semantic version it prints as the last word of its standard output.
// A start that fails because the file is busy being written (ETXTBSY) is retried every 10 ms, at most 20 times.
// Past the limit the tool (with whatever it started) is killed. Runs on the async runtime; holds no thread.
// `limit` is for tests; the message always names the design's limit.
boost::asio::awaitable<SemanticVersion> cli_version(std::filesystem::path path,
                                                    std::chrono::steady_clock::duration limit = kCliVersionTimeout);

// The last white-space separated word of the text, parsed as a strict semantic version.
SemanticVersion parse_version_output(std::string_view text);

}  // namespace zantrove
