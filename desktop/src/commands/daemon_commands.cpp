/*
 * Bodies of two commands: one collects the inputs of a snapshot, awaits its building and converts
 * it to JSON, the other awaits a restart by the controller.
 */
#include "desktop/src/commands/daemon_commands.hpp"

#include <utility>

#include "desktop/src/snapshot.hpp"
#include "desktop/src/snapshot_json.hpp"

namespace zantrove::desktop {

boost::asio::awaitable<Answer> desktop_snapshot(SnapshotArguments args, framework::App& app, DesktopState& state,
                                                ServiceController& controller, const CommandContext& context) {
    // PATH is looked up again for each snapshot. A context without an environment lookup gives no
    // search path instead of calling an empty one.
    std::optional<std::string> search_path = context.environment ? context.environment("PATH") : std::nullopt;
    SnapshotInputs inputs(context.paths, app.config().package.version, std::move(search_path));
    const DesktopSnapshot snapshot =
        co_await build_snapshot(std::move(args.agent_cursor), app, state, controller, std::move(inputs));
    co_return desktop_snapshot_json(snapshot);
}

boost::asio::awaitable<Answer> restart_daemon(NoArguments, ServiceController& controller) {
    co_await controller.restart();
    // Reached only when restart() ends without throwing; the page then gets null.
    co_return nullptr;
}

}  // namespace zantrove::desktop
