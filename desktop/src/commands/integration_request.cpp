/*
 * Reads the nested argument of install_integrations from JSON. The outer record names its two
 * parts as fields, the overloads for those parts read the booleans, and all three use the same
 * strict options.
 */
#include "desktop/src/commands/integration_request.hpp"

#include "packages/base/src/json_decode.hpp"

namespace zantrove::desktop {

namespace {

// With these options {"readOnly":true,"networkAccess":false,"x":1} is refused because of "x"
// instead of being read without it.
json::RecordOptions strict() {
    json::RecordOptions options;
    options.deny_unknown_fields = true;
    return options;
}

}  // namespace

void decode_json(const json::Value& value, IntegrationSelection& out) {
    // The field order counts for the array form: [true,false] sets install_mcp to true and
    // install_skills to false, so swapping the fields would swap the meaning.
    json::read_record(value, "IntegrationSelection",
                      {json::field("installMcp", out.install_mcp), json::field("installSkills", out.install_skills)},
                      strict());
}

void decode_json(const json::Value& value, PolicyRequest& out) {
    json::read_record(value, "PolicyRequest",
                      {json::field("readOnly", out.read_only), json::field("networkAccess", out.network_access)},
                      strict());
}

void decode_json(const json::Value& value, IntegrationRequest& out) {
    json::read_record(value, "IntegrationRequest",
                      {json::field("integrations", out.integrations), json::field("policy", out.policy)}, strict());
}

}  // namespace zantrove::desktop
