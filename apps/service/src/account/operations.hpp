#pragma once

// The backend exchanges behind the dashboard's account features. Each takes the
// client of the authenticated connection, calls named Convex functions one
// after another (never in parallel), decodes the results into the account view
// types and returns a typed result or an error with a fixed message. Only call
// failures get a message of their own; a function's own error arrives as
// "Convex function {} failed: {}" from the decoding. Nothing is kept between
// calls; the only stored data changed is the workspace selection in
// session.toml, read and written on the runtime's blocking pool.
//
// Callers run them inside the account step, which holds the connection and
// bounds each operation by 15 seconds; an operation abandoned at that limit
// stops at the call it is waiting for.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "apps/service/src/account/views.hpp"
#include "apps/service/src/convex/client.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove {

// What record_signed_in_account found and saved.
struct AccountRecord {
    std::vector<WorkspaceView> workspaces;
    std::optional<std::string> selected_workspace_id;

    friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

// Every workspace of the user, page after page of workspaces:listMine (100 per
// page) until a page is done. Failures: "Convex workspace list request failed."
// over a call failure; "Convex workspace pagination did not advance; refusing
// to repeat the same page." when an unfinished page returns the cursor just
// sent. Nothing partial is returned.
boost::asio::awaitable<std::vector<WorkspaceView>> list_my_workspaces(ConvexClient client);

// users:me; none when the backend has no record of the user yet. "Convex
// profile request failed." over a call failure.
boost::asio::awaitable<std::optional<UserView>> fetch_me(ConvexClient client);

// users:ensureMe; its answer, which nobody reads. "WorkOS account setup
// failed." over a call failure.
boost::asio::awaitable<std::string> ensure_me(ConvexClient client);

// After a sign-in: ensure_me ("Signed in, but the zantrove profile could not be
// recorded." over any of its failures), list_my_workspaces, then the saved
// selection is kept when it is listed, else the only workspace is chosen, else
// none; the choice is always saved (none removes it) in the state folder of
// `paths`.
boost::asio::awaitable<AccountRecord> record_signed_in_account(ConvexClient client, Paths paths);

// teams:create; the address to open. Failures pass unchanged.
boost::asio::awaitable<std::string> convex_create_team(ConvexClient client, std::string name, bool convert_individual);

// workspaces:create; the new workspace's id. "Convex workspace creation
// failed." over a call failure.
boost::asio::awaitable<std::string> convex_create_workspace(ConvexClient client, std::string team_id, std::string name);

// The token of the team's organization-management widget. "Personal workspaces
// have no team membership to manage." for a workspace without a team; "WorkOS
// organization management token failed." over a call failure.
boost::asio::awaitable<std::string> convex_management_token(ConvexClient client, std::string workspace_id);

// {"team":[members of the team],"workspace":[members of the workspace]}.
// "Personal workspaces cannot have additional members." for a workspace without
// a team; "Convex member list request failed." over a call failure of
// workspaces:listMembers.
boost::asio::awaitable<nlohmann::ordered_json> convex_workspace_members(ConvexClient client, std::string workspace_id);

// workspaces:setMembers with the ids in the given order. Failures pass
// unchanged.
boost::asio::awaitable<void> convex_set_workspace_members(ConvexClient client, std::string workspace_id,
                                                          std::vector<std::string> user_ids);

// workspaces:leave, then the saved selection (in the state folder of `paths`)
// is removed when it names this workspace; whether it was. "Convex workspace
// leave failed." over a call failure.
boost::asio::awaitable<bool> convex_leave_workspace(ConvexClient client, Paths paths, std::string workspace_id);

// The billing page of the workspace's team, or of the signed-in user for no
// workspace or a workspace without a team. "Sign in before opening individual
// billing." when users:me has no record; "Convex billing request failed." over
// a call failure.
boost::asio::awaitable<std::string> convex_billing_portal_url(ConvexClient client,
                                                              std::optional<std::string> workspace_id);

}  // namespace zantrove
