#include "packages/client-log/src/system.hpp"

#include <fstream>
#include <sstream>

#include "packages/base/src/text.hpp"
#include "packages/client-log/src/json_text.hpp"
#include "packages/platform/src/system_info.hpp"

namespace zantrove {
namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

std::string trim_trailing(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0' || text.back() == ' ' ||
                             text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

// A value of os-release: KEY=value with optional double or single quotes and backslash escapes.
std::optional<std::string> os_release_value(const std::string& content, std::string_view key) {
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string value = trim_trailing(line.substr(key.size() + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
                unquoted.push_back(value[i]);
            }
            value = unquoted;
        }
        return value;
    }
    return std::nullopt;
}

std::string join_kept(const std::vector<std::optional<std::string>>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (!part || part->empty() || !is_utf8_text(*part)) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined += *part;
    }
    return joined;
}

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

}  // namespace

std::optional<std::string> read_os_version(const std::filesystem::path& os_release,
                                           const std::optional<std::string>& kernel_release) {
    const auto content = read_small_file(os_release);
    if (!content) return std::nullopt;
    return join_kept({os_release_value(*content, "NAME"), os_release_value(*content, "VERSION_ID"), kernel_release});
}

std::optional<std::string> read_device_model(const std::filesystem::path& dmi_dir) {
    std::error_code error;
    if (!std::filesystem::is_directory(dmi_dir, error)) return std::nullopt;
    const auto read = [&](const char* name) -> std::optional<std::string> {
        auto content = read_small_file(dmi_dir / name);
        if (!content) return std::nullopt;
        return trim_trailing(std::move(*content));
    };
    return join_kept({read("sys_vendor"), read("product_name")});
}

std::optional<std::string> preferred_ui_language() {
    auto languages = preferred_ui_languages();
    if (languages.empty()) return std::nullopt;
    return std::move(languages.front());
}

FieldMap system_fields(std::string_view product, std::string_view version) {
    return system_fields(product, version, SystemSources{});
}

FieldMap system_fields(std::string_view product, std::string_view version, const SystemSources& sources) {
    const auto or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    FieldMap fields;
    fields.insert("product", std::string(product));
    const std::size_t plus = version.find('+');
    fields.insert("commit",
                  plus == std::string_view::npos ? Json(nullptr) : Json(std::string(version.substr(plus + 1))));
    fields.insert("platform", "linux");
    fields.insert("osVersion",
                  or_null(read_os_version(sources.os_release,
                                          sources.kernel_release ? sources.kernel_release : kernel_release())));
    fields.insert("deviceModel", or_null(read_device_model(sources.dmi_dir)));
    fields.insert("arch", std::string(kArch));
    fields.insert("locale", or_null(preferred_ui_language()));
    fields.insert("pid", static_cast<std::uint32_t>(this_process_id()));
    return fields;
}

}  // namespace zantrove
