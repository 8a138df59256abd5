#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "apps/service/src/local_api/response_policy.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::setup {

// The agents' response policy as the setup saved it: config.toml in the private state folder, exactly the keys
// `read_only` and `network_access`, each on a line of its own.
inline constexpr const char* kPolicyFileName = "config.toml";

// The file's path; the state folder is created and vetted first.
std::filesystem::path policy_file_path(const Paths& paths);

void save_response_policy(bool read_only, bool network_access, const std::filesystem::path& path);

// The file's text: each key on a line of its own.
std::string format_response_policy(const ResponsePolicy& policy);
// Reads the file's text strictly: both keys required booleans, no other key. Fails with DecodeError.
ResponsePolicy parse_response_policy(std::string_view text);

// Reads the file strictly (parse_response_policy).
ResponsePolicy load_response_policy(const std::filesystem::path& path);

// The policy the dashboard shows: the file's when it is a regular file, else the default policy.
ResponsePolicy current_response_policy(const std::filesystem::path& path);

}  // namespace zantrove::setup
