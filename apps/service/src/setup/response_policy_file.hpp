#pragma once

#include <filesystem>

#include "apps/service/src/local_api/response_policy.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::setup {

// The agents' response policy as the setup saved it: config.toml in the private state folder, exactly the keys
// `read_only` and `network_access`, each on a line of its own.
inline constexpr const char* kPolicyFileName = "config.toml";

// The file's path; the state folder is created and vetted first.
std::filesystem::path policy_file_path(const Paths& paths);

void save_response_policy(bool read_only, bool network_access, const std::filesystem::path& path);

// Reads the file strictly: both keys required booleans, no other key.
ResponsePolicy load_response_policy(const std::filesystem::path& path);

// The policy the dashboard shows: the file's when it is a regular file, else the default policy.
ResponsePolicy current_response_policy(const std::filesystem::path& path);

}  // namespace zantrove::setup
