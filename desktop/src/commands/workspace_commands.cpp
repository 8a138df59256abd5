/*
 * Changes the workspace choice and then brings the daemon in line with it. Selecting and creating
 * both end in switch_workspace, which checks, saves and restarts in that order. Leaving goes
 * through the backend first and stops the daemon if the workspace left was the selected one.
 */
#include "desktop/src/commands/workspace_commands.hpp"

#include <utility>

#include "apps/service/src/account/operations.hpp"
#include "apps/service/src/auth/session_workspace.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove::desktop {

namespace asio = boost::asio;

asio::awaitable<void> switch_workspace(std::string workspace_id, Paths paths, ServiceController& controller) {
    std::optional<std::string> id = validate_workspace_id(workspace_id);
    auto save = [paths = std::move(paths), id = std::move(id)] { save_selected_workspace(paths, id); };
    // Awaited before the restart, because the controller reads the stored choice and would
    // otherwise come up with the previous one.
    co_await spawn_blocking(std::move(save));
    co_await controller.restart();
}

asio::awaitable<Answer> select_workspace(WorkspaceArguments args, ServiceController& controller,
                                         const CommandContext& context) {
    co_await switch_workspace(std::move(args.workspace_id), context.paths, controller);
    co_return nullptr;
}

asio::awaitable<Answer> create_workspace(CreateWorkspaceArguments args, DesktopState& state,
                                         ServiceController& controller, const CommandContext& context) {
    auto create = [team = std::move(args.team_id), name = std::move(args.name)](const ConvexClient& client) {
        return convex_create_workspace(client, team, name);
    };
    std::string workspace_id = co_await state.with_account(std::move(create));
    // The id the backend returned passes through the same check and save as one picked by the
    // user.
    co_await switch_workspace(std::move(workspace_id), context.paths, controller);
    co_return nullptr;
}

asio::awaitable<Answer> leave_workspace(WorkspaceArguments args, DesktopState& state, ServiceController& controller,
                                        const CommandContext& context) {
    // The id is checked while the callable is being built, so an exception from the check comes
    // before the account step starts.
    auto leave = [paths = context.paths, id = validate_workspace_id(args.workspace_id)](const ConvexClient& client) {
        return convex_leave_workspace(client, paths, id);
    };
    const bool was_selected = co_await state.with_account(std::move(leave));
    // Leaving a workspace that was not selected does not touch the daemon.
    if (was_selected) co_await controller.stop(no_workspace_message());
    co_return nullptr;
}

}  // namespace zantrove::desktop
