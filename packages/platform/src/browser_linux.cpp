/*
 * Opens an address by running xdg-open with it as the single argument. The program is looked up on
 * PATH, started with its standard streams on the null device, and waited for on a detached thread,
 * so the caller returns once it has been started.
 */
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/browser_launch.hpp"
#include "packages/platform/src/environment.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove {

namespace {

constexpr std::string_view kOpener = "xdg-open";

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    const std::optional<std::string> path = environment_variable("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        const std::size_t colon = rest.find(':');
        // Without a further colon the count is npos, which takes the whole rest as the last
        // folder.
        const std::string_view folder = rest.substr(0, colon);
        // An empty PATH entry traditionally means the current folder; it is skipped here.
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(folder) / program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

void launch_browser(const std::string& address) {
    const std::optional<std::filesystem::path> opener = find_on_path(kOpener);
    if (!opener) throw Error("Cannot open " + address + ": xdg-open was not found on PATH.");
    SpawnOptions options;
    options.program = *opener;
    options.args = {address};
    options.in = Stdio::null();
    options.out = Stdio::null();
    options.err = Stdio::null();
    options.new_session = true;
    Child child = spawn_process(options);
    // Something must wait for the child, or it would stay a zombie after exiting. The thread owns
    // the handle, as this function returns first.
    std::thread([child = std::move(child)]() mutable { child.wait(); }).detach();
}

}  // namespace zantrove
