/*
 * Each struct here holds the typed arguments of one or more page commands, and its static
 * arguments() ties every JSON key to the member that receives the value. A command body takes such
 * a struct by value, as desktop_snapshot takes SnapshotArguments, and so works with C++ values
 * instead of the page's JSON. A new argument needs both a member and an entry in the tuple, since
 * a member without an entry has no key tied to it.
 */
#pragma once

// The arguments of the page's commands, with their camelCase keys (see arguments.hpp).

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "apps/service/src/diagnostics/client_record.hpp"
#include "desktop/src/commands/arguments.hpp"
#include "desktop/src/commands/integration_request.hpp"

namespace zantrove::desktop {

struct SnapshotArguments {
    // Empty when there is no cursor; desktop_snapshot moves it on to build_snapshot as it came.
    std::optional<std::string> agent_cursor;
    static auto arguments() { return std::tuple{argument("agentCursor", &SnapshotArguments::agent_cursor)}; }
};

// workspace_members, management_token, leave_workspace and select_workspace.
struct WorkspaceArguments {
    std::string workspace_id;
    static auto arguments() { return std::tuple{argument("workspaceId", &WorkspaceArguments::workspace_id)}; }
};

struct SetWorkspaceMembersArguments {
    std::string workspace_id;
    // The list goes whole into one convex_set_workspace_members call; an empty list or a repeated
    // id is passed on as it stands.
    std::vector<std::string> user_ids;
    static auto arguments() {
        return std::tuple{argument("workspaceId", &SetWorkspaceMembersArguments::workspace_id),
                          argument("userIds", &SetWorkspaceMembersArguments::user_ids)};
    }
};

struct CreateWorkspaceArguments {
    std::string team_id;
    std::string name;
    static auto arguments() {
        return std::tuple{argument("teamId", &CreateWorkspaceArguments::team_id),
                          argument("name", &CreateWorkspaceArguments::name)};
    }
};

struct CreateTeamArguments {
    std::string name;
    bool convert_individual = false;
    static auto arguments() {
        return std::tuple{argument("name", &CreateTeamArguments::name),
                          argument("convertIndividual", &CreateTeamArguments::convert_individual)};
    }
};

struct OpenBillingArguments {
    // open_billing validates the id only when there is one, and otherwise asks for the portal
    // address without a workspace.
    std::optional<std::string> workspace_id;
    static auto arguments() { return std::tuple{argument("workspaceId", &OpenBillingArguments::workspace_id)}; }
};

struct InstallIntegrationsArguments {
    IntegrationRequest request;
    static auto arguments() { return std::tuple{argument("request", &InstallIntegrationsArguments::request)}; }
};

struct SetAutostartArguments {
    // The wanted state, not a toggle: sending true twice asks for enabling twice.
    bool enabled = false;
    static auto arguments() { return std::tuple{argument("enabled", &SetAutostartArguments::enabled)}; }
};

struct OpenUrlArguments {
    std::string url;
    static auto arguments() { return std::tuple{argument("url", &OpenUrlArguments::url)}; }
};

struct ClientLogArguments {
    ClientRecord record;
    static auto arguments() { return std::tuple{argument("record", &ClientLogArguments::record)}; }
};

}  // namespace zantrove::desktop
