#pragma once

#include <nlohmann/json.hpp>

#include "packages/base/src/json_value.hpp"

namespace zantrove {

// How the agents may act when they answer requests that reach them through zantrove.
struct ResponsePolicy {
    bool read_only = true;
    bool network_access = false;

    bool operator==(const ResponsePolicy&) const = default;
};

// The daemon-wire form: exactly `read_only` then `network_access`.
nlohmann::ordered_json response_policy_wire_json(const ResponsePolicy& policy);

// Reads the daemon-wire form: both keys required booleans, any other key refused.
void decode_json(const json::Value& value, ResponsePolicy& out);

}  // namespace zantrove
