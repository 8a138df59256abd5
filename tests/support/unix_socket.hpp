#pragma once

#include <filesystem>

#include <sys/un.h>

namespace zantrove::testing {

// The address of a Unix socket at `path` (cut to what sun_path holds).
sockaddr_un unix_address(const std::filesystem::path& path);

// A listening Unix socket bound at `path`, served by the test itself; -1 (errno set) when it cannot be made.
int listen_at(const std::filesystem::path& path, int backlog = 8);

}  // namespace zantrove::testing
