#pragma once

// The commands that change which workspace this machine works for. The choice is stored trimmed as `workspaceId` in
// session.toml; the daemon is then brought in step through the controller, which decides from the stored state
// alone (nobody is handed an id). The account slot is held only for the backend exchange: storing the choice and
// restarting or stopping the daemon come after it has been released.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"
#include "desktop/src/commands/command_context.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"

namespace zantrove::desktop {

// Checks the id, stores it trimmed (on the blocking pool) and restarts the daemon. An invalid id or a failed save
// leaves the daemon alone.
boost::asio::awaitable<void> switch_workspace(std::string workspace_id, Paths paths, ServiceController& controller);

boost::asio::awaitable<Answer> select_workspace(WorkspaceArguments args, ServiceController& controller,
                                                const CommandContext& context);

// workspaces:create for the team (team id and name as received), then the new workspace is switched to. A
// workspace created on the backend stays created when the switch fails.
boost::asio::awaitable<Answer> create_workspace(CreateWorkspaceArguments args, DesktopState& state,
                                                ServiceController& controller, const CommandContext& context);

// Checks the id before anything reaches the backend; workspaces:leave, then the stored choice is forgotten when it
// was this workspace, and only then the daemon is stopped with the status that asks for another workspace.
boost::asio::awaitable<Answer> leave_workspace(WorkspaceArguments args, DesktopState& state,
                                               ServiceController& controller, const CommandContext& context);

}  // namespace zantrove::desktop
