#pragma once

// The commands that act on the user's memberships and subscriptions: opening the billing page of a workspace's team
// or of the user, setting a workspace's members, and asking the backend to bring the user's record and memberships
// up to date. Each makes one backend exchange inside the account step and answers null.

#include <boost/asio/awaitable.hpp>

#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"
#include "desktop/src/desktop_state.hpp"

namespace zantrove::desktop {

// A given workspace id is checked first (nothing reaches the backend for an invalid one); the billing page of its
// team, or of the user without an id or for a workspace without a team, is opened (https only) once the account
// slot is free.
boost::asio::awaitable<Answer> open_billing(OpenBillingArguments args, DesktopState& state);

// workspaces:setMembers with the id and the list exactly as received.
boost::asio::awaitable<Answer> set_workspace_members(SetWorkspaceMembersArguments args, DesktopState& state);

// users:ensureMe; its answer is dropped.
boost::asio::awaitable<Answer> refresh_memberships(NoArguments, DesktopState& state);

}  // namespace zantrove::desktop
