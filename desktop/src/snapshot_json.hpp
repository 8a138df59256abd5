#pragma once

// The page's form of the dashboard snapshot: `DesktopSnapshot` as one JSON object whose keys always stand in the
// same order, optional values as null, lists as arrays, time stamps as numbers (null when not finite).

#include <nlohmann/json.hpp>

#include "desktop/src/snapshot.hpp"

namespace zantrove::desktop {

// "appVersion", "configPath", "autostart", "policy", "account", "workspace", "daemon", "setup", "agents",
// "agentsCursor", "failedPings", "activity", "update". A path that is not UTF-8 fails with "path contains invalid
// UTF-8 characters".
nlohmann::ordered_json desktop_snapshot_json(const DesktopSnapshot& snapshot);

// {"configured":...,"user":{"id","email","name"} or null,"error":text or null}.
nlohmann::ordered_json account_summary_json(const AccountSummary& summary);

// {"readOnly":...,"networkAccess":...}.
nlohmann::ordered_json policy_json(const ResponsePolicy& policy);

}  // namespace zantrove::desktop
