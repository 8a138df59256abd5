/*
 * Converts paths to JSON strings and refuses those that are not UTF-8 up front, because nlohmann
 * would otherwise fail only later, when the value is dumped.
 */
#include "apps/service/src/setup/path_json.hpp"

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove::setup {

namespace {

constexpr const char* kNotUtf8 = "path contains invalid UTF-8 characters";

}  // namespace

void require_utf8_path(const std::filesystem::path& path) {
    if (!is_utf8_text(path.native())) throw Error(kNotUtf8);
}

nlohmann::ordered_json path_json(const std::filesystem::path& path) {
    if (!is_utf8_text(path.native())) throw EncodeError(kNotUtf8);
    return path.string();
}

nlohmann::ordered_json paths_json(const std::vector<std::filesystem::path>& paths) {
    // Created as an array explicitly, so that an empty list prints as [] and not as null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const std::filesystem::path& path : paths)
        out.push_back(path_json(path));
    return out;
}

}  // namespace zantrove::setup
