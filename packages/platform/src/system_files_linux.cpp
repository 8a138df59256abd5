/*
 * Builds one-line descriptions of a Linux system from uname, an os-release file and a DMI folder.
 * The read functions gather optional parts, trimmed at the end when they come from a file, and
 * pass them in display order to join_kept, which drops the unusable ones. A missing part therefore
 * only shortens the line, while nullopt stands for a source that could not be read.
 */
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <sys/utsname.h>

#include "packages/base/src/text.hpp"
#include "packages/platform/src/system_files.hpp"

namespace zantrove::linux_system {

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // An empty file sets the fail bit of `content`, not of `in`, so it gives an empty text rather
    // than nullopt.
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
        // Requiring '=' right after the key keeps longer keys out: a search for NAME passes over
        // "NAME_X=1". The first line that matches decides.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string value = trim_trailing(line.substr(key.size() + 1));
        // The length check stops a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                // Only double quotes have escapes: "a\"b" gives a"b, while single quotes keep the
                // backslash. The bound leaves the closing quote out of reach, so a backslash just
                // before it is kept as text.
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
        // Testing `joined` instead of the position avoids a leading space when the first part was
        // dropped.
        if (!joined.empty()) joined.push_back(' ');
        joined += *part;
    }
    return joined;
}

}  // namespace

std::optional<std::string> kernel_release() {
    struct utsname names {};
    if (::uname(&names) != 0) return std::nullopt;
    return std::string(names.release);
}

std::optional<std::string> read_os_version(const std::filesystem::path& os_release,
                                           const std::optional<std::string>& kernel_release) {
    const auto content = read_small_file(os_release);
    if (!content) return std::nullopt;
    return join_kept({os_release_value(*content, "NAME"), os_release_value(*content, "VERSION_ID"), kernel_release});
}

std::optional<std::string> read_device_model(const std::filesystem::path& dmi_dir) {
    std::error_code error;
    // With an error code, a folder that cannot be examined counts as absent instead of throwing.
    if (!std::filesystem::is_directory(dmi_dir, error)) return std::nullopt;
    const auto read = [&](const char* name) -> std::optional<std::string> {
        auto content = read_small_file(dmi_dir / name);
        if (!content) return std::nullopt;
        return trim_trailing(std::move(*content));
    };
    return join_kept({read("sys_vendor"), read("product_name")});
}

}  // namespace zantrove::linux_system
