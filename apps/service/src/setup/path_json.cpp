#include "apps/service/src/setup/path_json.hpp"

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove::setup {

void require_utf8_path(const std::filesystem::path& path) {
    if (!is_utf8_text(path.native())) throw Error("path contains invalid UTF-8 characters");
}

nlohmann::ordered_json path_json(const std::filesystem::path& path) {
    require_utf8_path(path);
    return path.string();
}

nlohmann::ordered_json paths_json(const std::vector<std::filesystem::path>& paths) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const std::filesystem::path& path : paths)
        out.push_back(path_json(path));
    return out;
}

}  // namespace zantrove::setup
