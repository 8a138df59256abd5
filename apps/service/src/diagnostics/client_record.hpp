#pragma once

// Log records of the web front end: it has no file of its own, so its records and the errors it catches reach the
// desktop's log through the command `client_log` and are written, scrubbed and reported like the desktop's own.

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

// The body of the command `client_log`: writes the record into the process's log with the source "renderer" or
// "renderer {source}". Never fails; before logging is set up the record is dropped.
void client_log(const ClientRecord& record);

}  // namespace zantrove
