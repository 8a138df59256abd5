/*
 * Writes the snapshot as JSON by nesting one writer per part inside desktop_snapshot_json. An
 * ordered_json keeps keys in the order of their first insertion, so the order of the assignments
 * is the order of the output. Absent values are written as null instead of being left out, which
 * gives the page the same keys every time.
 */
#include "desktop/src/snapshot_json.hpp"

#include <optional>
#include <string>
#include <vector>

#include "apps/service/src/setup/path_json.hpp"

namespace zantrove::desktop {

namespace {

using Json = nlohmann::ordered_json;

// A default-constructed Json is null. T must convert to Json by itself, as strings and numbers do;
// structures such as WorkspaceView go through their own writers instead.
template <typename T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json();
}

// Starts from Json::array() because a default Json would stay null for an empty list; this way no
// items give [].
template <typename T, typename Write>
Json array_json(const std::vector<T>& items, Write write) {
    Json out = Json::array();
    for (const T& item : items)
        out.push_back(write(item));
    return out;
}

Json workspace_summary_json(const WorkspaceSummary& workspace) {
    Json out = Json::object();
    out["available"] = workspace.available;
    out["selectedId"] = optional_json(workspace.selected_id);
    // `current` can be null while `selectedId` is set: when the listing failed, or when the chosen
    // workspace is not among the memberships.
    out["current"] = workspace.current ? workspace_view_json(*workspace.current) : Json();
    out["memberships"] = array_json(workspace.memberships, workspace_view_json);
    out["error"] = optional_json(workspace.error);
    return out;
}

Json daemon_summary_json(const DaemonSummary& daemon) {
    Json out = Json::object();
    out["state"] = daemon.state;
    out["detail"] = daemon.detail;
    // A number that is not finite stays a number in the Json value, and the library writes it as
    // null when the value is dumped.
    out["lastSyncAt"] = optional_json(daemon.last_sync_at);
    out["lastSyncError"] = optional_json(daemon.last_sync_error);
    out["signInRequired"] = daemon.sign_in_required;
    out["runtimes"] = daemon.runtimes ? runtime_availability_json(*daemon.runtimes) : Json();
    // A vector of strings converts directly to a JSON array, so no writer is needed and an empty
    // vector gives [].
    out["errors"] = daemon.errors;
    out["effectivePolicy"] = daemon.effective_policy ? policy_json(*daemon.effective_policy) : Json();
    return out;
}

Json update_status_json(const UpdateStatus& update) {
    Json out = Json::object();
    out["ready"] = optional_json(update.ready);
    out["error"] = optional_json(update.error);
    return out;
}

}  // namespace

Json policy_json(const ResponsePolicy& policy) {
    Json out = Json::object();
    out["readOnly"] = policy.read_only;
    out["networkAccess"] = policy.network_access;
    return out;
}

Json account_summary_json(const AccountSummary& summary) {
    Json out = Json::object();
    out["configured"] = summary.configured;
    if (summary.user) {
        Json user = Json::object();
        user["id"] = summary.user->id;
        user["email"] = summary.user->email;
        // A user without a name keeps the "name" key with null, whereas a missing user makes the
        // whole "user" value null.
        user["name"] = optional_json(summary.user->name);
        out["user"] = std::move(user);
    } else {
        out["user"] = nullptr;
    }
    out["error"] = optional_json(summary.error);
    return out;
}

Json desktop_snapshot_json(const DesktopSnapshot& snapshot) {
    Json out = Json::object();
    out["appVersion"] = snapshot.app_version;
    // An exception from path_json leaves this function, so one path that cannot be written means
    // no snapshot JSON at all.
    out["configPath"] = setup::path_json(snapshot.config_path);
    out["autostart"] = snapshot.autostart;
    out["policy"] = policy_json(snapshot.policy);
    out["account"] = account_summary_json(snapshot.account);
    out["workspace"] = workspace_summary_json(snapshot.workspace);
    out["daemon"] = daemon_summary_json(snapshot.daemon);
    out["setup"] = setup::setup_status_json(snapshot.setup);
    out["agents"] = array_json(snapshot.agents, agent_view_json);
    out["agentsCursor"] = optional_json(snapshot.agents_cursor);
    out["failedPings"] = array_json(snapshot.failed_pings, ping_view_json);
    out["activity"] = array_json(snapshot.activity, activity_event_json);
    out["update"] = update_status_json(snapshot.update);
    return out;
}

}  // namespace zantrove::desktop
