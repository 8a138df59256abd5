/*
 * Writes a response policy in its wire form and reads it back, using the same two snake_case keys
 * in both directions.
 */
#include "apps/service/src/local_api/response_policy.hpp"

#include "packages/base/src/json_decode.hpp"

namespace zantrove {

nlohmann::ordered_json response_policy_wire_json(const ResponsePolicy& policy) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["read_only"] = policy.read_only;
    out["network_access"] = policy.network_access;
    return out;
}

void decode_json(const json::Value& value, ResponsePolicy& out) {
    json::RecordOptions strict;
    // Here an unknown member is refused instead of skipped, so a policy with an extra setting
    // fails to decode, and so does a daemon status containing it.
    strict.deny_unknown_fields = true;
    json::read_record(value, "ResponsePolicy",
                      {json::field("read_only", out.read_only), json::field("network_access", out.network_access)},
                      strict);
}

}  // namespace zantrove
