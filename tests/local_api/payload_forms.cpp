/*
 * Turns parsed reply structs back into ordered JSON, so a test can compare a whole record as one
 * piece of text. Each key is assigned even when its field is empty, with null standing for an
 * unset optional. The order of the assignments is the order of the keys in the output, so moving
 * one changes the text that the tests expect.
 */
#include "tests/local_api/payload_forms.hpp"

#include "apps/service/src/local_api/response_policy.hpp"

namespace zantrove::testing {

using OrderedJson = nlohmann::ordered_json;

OrderedJson probe_json(const Probe& probe) {
    OrderedJson out = OrderedJson::object();
    out["version"] = probe.version ? OrderedJson(*probe.version) : OrderedJson(nullptr);
    out["executable"] = probe.executable ? OrderedJson(probe.executable->string()) : OrderedJson(nullptr);
    return out;
}

OrderedJson status_json(const DaemonStatus& status) {
    OrderedJson out = OrderedJson::object();
    out["workspaceId"] = status.workspace_id;
    out["effectivePolicy"] =
        status.effective_policy ? response_policy_wire_json(*status.effective_policy) : OrderedJson(nullptr);
    out["lastSyncAt"] = status.last_sync_at ? OrderedJson(*status.last_sync_at) : OrderedJson(nullptr);
    out["lastSyncError"] = status.last_sync_error ? OrderedJson(*status.last_sync_error) : OrderedJson(nullptr);
    out["signInRequired"] = status.sign_in_required;
    out["runtimes"] = runtime_availability_json(status.runtimes);
    // Created before the loop so that an empty list still appears, as [], and keeps its place
    // ahead of failedPingsError.
    out["failedPings"] = OrderedJson::array();
    for (const auto& ping : status.failed_pings)
        out["failedPings"].push_back(ping_view_json(ping));
    out["failedPingsError"] =
        status.failed_pings_error ? OrderedJson(*status.failed_pings_error) : OrderedJson(nullptr);
    return out;
}

OrderedJson page_json(const AgentPage& page) {
    OrderedJson out = OrderedJson::object();
    out["agents"] = OrderedJson::array();
    for (const auto& agent : page.agents)
        out["agents"].push_back(agent_view_json(agent));
    // Assigned after the agents, which puts cursor last in the text.
    out["cursor"] = page.cursor ? OrderedJson(*page.cursor) : OrderedJson(nullptr);
    return out;
}

}  // namespace zantrove::testing
