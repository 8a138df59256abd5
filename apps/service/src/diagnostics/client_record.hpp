#pragma once

// A log record of the web front end, as the page sends it with the command `client_log` (see client_log.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include "packages/base/src/json_value.hpp"

namespace zantrove {

struct ClientError {
    std::string name;
    std::string message;
    std::optional<std::string> stack;
};

struct ClientRecord {
    std::uint8_t level = 3;  // 0 critical .. 4 debug; larger values are logged as info
    std::string msg;
    std::string scope;
    std::optional<std::string> source;
    std::optional<ClientError> error;
};

// Strict: unknown members are refused; the positional (array) form is accepted.
void decode_json(const json::Value& value, ClientError& out);
void decode_json(const json::Value& value, ClientRecord& out);

}  // namespace zantrove
