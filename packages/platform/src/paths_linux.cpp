/*
 * Resolves the user's folders from an environment lookup. A fault in HOME is kept as text while
 * resolving, and checked() throws it once a folder derived from HOME is asked for. The runtime and
 * configuration folders prefer their XDG variable, so with that set they work even when HOME is
 * unusable.
 */
#include "packages/base/src/error.hpp"
#include "packages/platform/src/environment.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

// An environment folder that counts only when it is set and absolute.
std::optional<fs::path> absolute_folder(const EnvLookup& lookup, std::string_view name) {
    std::optional<std::string> value = lookup(name);
    // Emptiness is tested first because front() on an empty string is undefined.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

}  // namespace

Paths Paths::resolve(const EnvLookup& lookup) {
    Paths paths;
    std::optional<std::string> home = lookup("HOME");
    if (!home) {
        // The default fault stands.
    } else if (home->empty() || home->front() != '/') {
        paths.error_ = "zantrove path resolution failed: HOME must be absolute, but it is " + *home + ".";
    } else {
        // A default Paths starts out with a fault, which must go before checked() lets a folder
        // through. HOME=/home/a then gives /home/a/.local/bin as the tool folder.
        paths.error_.clear();
        paths.home_ = fs::path(*home);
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
    // The lambda owns its copy of the text. The XDG names get no answer, so runtime() falls back
    // to the state folder.
    return resolve([home = home.native()](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home;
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
    // A folder from XDG_RUNTIME_DIR is returned as it is, neither created nor vetted here.
    return runtime_ ? *runtime_ : state_dir();
}

}  // namespace zantrove
