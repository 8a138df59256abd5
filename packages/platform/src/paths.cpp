#include "packages/platform/src/paths.hpp"

#include <cctype>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/environment.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

// The environment variable that names the user's home folder.
#ifdef _WIN32
constexpr std::string_view kHomeVariable = "USERPROFILE";
#else
constexpr std::string_view kHomeVariable = "HOME";
#endif

// Whether a folder named by the environment is absolute: on Windows a drive or UNC prefix and then a root
// separator ("C:\\x", "\\\\server\\share\\x", "\\\\?\\C:\\x"; not "C:x" nor "\\x"), elsewhere a leading "/".
// Empty is not.
bool is_absolute(std::string_view value) {
#ifdef _WIN32
    const auto separator = [&](std::size_t at) { return value.size() > at && (value[at] == '\\' || value[at] == '/'); };
    const bool drive = value.size() >= 2 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':';
    return (drive && separator(2)) || (separator(0) && separator(1));
#else
    return !value.empty() && value.front() == '/';
#endif
}

// The environment's text is UTF-8; a path made from a plain string would take it in the ANSI code page on Windows.
fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// An environment folder that counts only when it is set and absolute.
std::optional<fs::path> absolute_folder(const EnvLookup& lookup, std::string_view name) {
    std::optional<std::string> value = lookup(name);
    if (!value || !is_absolute(*value)) return std::nullopt;
    return utf8_path(*value);
}

}  // namespace

Paths Paths::resolve(const EnvLookup& lookup) {
    Paths paths;
    std::optional<std::string> home = lookup(kHomeVariable);
    if (!home) {
        paths.error_ = "zantrove path resolution failed: " + std::string(kHomeVariable) + " is not set.";
    } else if (!is_absolute(*home)) {
        paths.error_ = "zantrove path resolution failed: " + std::string(kHomeVariable) +
                       " must be absolute, but it is " + *home + ".";
    } else {
        paths.error_.clear();
        paths.home_ = utf8_path(*home);
        paths.state_ = paths.home_ / ".local/state/zantrove";
        paths.tool_ = paths.home_ / ".local/bin";
        paths.home_config_ = paths.home_ / ".config";
    }
    paths.runtime_ = absolute_folder(lookup, "XDG_RUNTIME_DIR");
    paths.config_ = absolute_folder(lookup, "XDG_CONFIG_HOME");
    return paths;
}

Paths Paths::from_environment() {
    return resolve(environment_variable);
}

Paths Paths::for_home(const fs::path& home) {
    const std::u8string text = home.u8string();
    return resolve([home = std::string(text.begin(), text.end())](std::string_view name) -> std::optional<std::string> {
        if (name == kHomeVariable) return home;
        return std::nullopt;
    });
}

const fs::path& Paths::checked(const fs::path& folder) const {
    if (!error_.empty()) throw Error(error_);
    return folder;
}

const fs::path& Paths::home() const {
    return checked(home_);
}

const fs::path& Paths::state() const {
    return checked(state_);
}

const fs::path& Paths::tool() const {
    return checked(tool_);
}

const fs::path& Paths::runtime() const {
    return runtime_ ? *runtime_ : state();
}

const fs::path& Paths::config() const {
    return config_ ? *config_ : checked(home_config_);
}

fs::path Paths::state_dir() const {
    const fs::path& folder = state();
    ensure_private_dir(folder);
    return folder;
}

fs::path Paths::runtime_dir() const {
    return runtime_ ? *runtime_ : state_dir();
}

}  // namespace zantrove
