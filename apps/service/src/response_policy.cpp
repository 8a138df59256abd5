/*
 * Builds the JSON form of a response policy, in an ordered object that keeps read_only ahead of
 * network_access.
 */
#include "service/response_policy.hpp"

namespace zantrove {

nlohmann::ordered_json response_policy_wire_json(const ResponsePolicy& policy) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["read_only"] = policy.read_only;
    out["network_access"] = policy.network_access;
    return out;
}

}  // namespace zantrove
