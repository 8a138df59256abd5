/*
 * Answers a snapshot request in two hops: a read of an optional failure file on the blocking pool,
 * then a look at the window on the main thread. Text found in the file ends the command as an
 * error before the window is looked at.
 */
#include "desktop/src/commands/placeholder_snapshot.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/settings.hpp"

namespace zantrove::desktop {

namespace {

// An empty result means no failure: overrides off, no path, an unopenable file and an empty file
// all give it.
std::string test_failure(const std::filesystem::path& path) {
    if (!dev_overrides_enabled() || path.empty()) return {};
    std::ifstream file(path);
    if (!file) return {};
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

boost::asio::awaitable<Answer> placeholder_snapshot(SnapshotArguments, framework::App& app,
                                                    const CommandContext& context) {
    auto read_failure = [path = context.hooks.snapshot_failure_file] { return test_failure(path); };
    const std::string failure = co_await spawn_blocking(std::move(read_failure));
    if (!failure.empty()) throw Error(failure);
    auto read_visibility = [&app] {
        framework::Window* window = app.window("main");
        // A missing window counts as not visible rather than as an error.
        return window && window->is_visible();
    };
    const bool visible = co_await on_main(std::move(read_visibility));
    co_return Answer{
        {"placeholder", true}, {"appVersion", context.settings.app_version}, {"mainWindowVisible", visible}};
}

}  // namespace zantrove::desktop
