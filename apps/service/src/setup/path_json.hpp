#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantrove::setup {

// A path as a JSON string; a path that is not valid UTF-8 fails with an EncodeError, "path contains invalid UTF-8
// characters".
nlohmann::ordered_json path_json(const std::filesystem::path& path);
nlohmann::ordered_json paths_json(const std::vector<std::filesystem::path>& paths);

// Throws an Error with the same text unless the path is valid UTF-8 (checked before anything is written, so that the
// answer that reports the path can always be given).
void require_utf8_path(const std::filesystem::path& path);

}  // namespace zantrove::setup
