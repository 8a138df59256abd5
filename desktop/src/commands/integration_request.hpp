#pragma once

// The argument of `install_integrations`: which integrations to install and the response policy. Each record is
// read strictly: an object with exactly its two keys, or an array of its two values in order; the leaves are
// booleans.

#include "packages/base/src/json_value.hpp"

namespace zantrove::desktop {

struct IntegrationSelection {
    bool install_mcp = false;     // "installMcp"
    bool install_skills = false;  // "installSkills"
};

struct PolicyRequest {
    bool read_only = true;        // "readOnly"
    bool network_access = false;  // "networkAccess"
};

struct IntegrationRequest {
    IntegrationSelection integrations;
    PolicyRequest policy;
};

void decode_json(const json::Value& value, IntegrationSelection& out);
void decode_json(const json::Value& value, PolicyRequest& out);
void decode_json(const json::Value& value, IntegrationRequest& out);

}  // namespace zantrove::desktop
