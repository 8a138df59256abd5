#pragma once

// The commands of team management: creating a team (the backend answers with its checkout address, which is opened
// in the browser), the member lists of a workspace and its team, and the management token of the team's
// organization widget. Each makes its backend exchange inside the account step; ids and names go to the backend as
// received.

#include <boost/asio/awaitable.hpp>

#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"
#include "desktop/src/desktop_state.hpp"

namespace zantrove::desktop {

// teams:create, then its address is opened (https only) once the account slot is free. The team exists even when
// the browser cannot be opened.
boost::asio::awaitable<Answer> create_team(CreateTeamArguments args, DesktopState& state);

// {"team": [...], "workspace": [...]}: the members of the workspace's team and of the workspace.
boost::asio::awaitable<Answer> workspace_members(WorkspaceArguments args, DesktopState& state);

// The token as a JSON string. It is a credential: it goes to the page and nowhere else.
boost::asio::awaitable<Answer> management_token(WorkspaceArguments args, DesktopState& state);

}  // namespace zantrove::desktop
