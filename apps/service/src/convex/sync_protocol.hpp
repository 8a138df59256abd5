#pragma once

// The messages of Convex's WebSocket sync protocol that the client uses, as compact JSON text frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/service/src/convex/call_kind.hpp"
#include "apps/service/src/convex/value.hpp"

namespace zantrove::convex_sync {

// -- client to server --

std::string encode_connect(std::string_view session_id, std::uint32_t connection_count,
                           std::optional<std::string_view> last_close_reason, std::int64_t client_ts);

// A "User" token.
std::string encode_authenticate(std::string_view token, std::uint32_t base_version);

struct QueryAdd {
    std::uint32_t query_id = 0;
    std::string udf_path;
    ConvexArgs args;
};

std::string encode_modify_query_set(std::uint32_t base_version, std::uint32_t new_version,
                                    const std::vector<QueryAdd>& adds, const std::vector<std::uint32_t>& removes);

// A Mutation or an Action message (`kind` is not a query).
std::string encode_request(ConvexCallKind kind, std::uint32_t request_id, std::string_view udf_path,
                           const ConvexArgs& args);

// -- server to client --

struct StateVersion {
    std::uint32_t query_set = 0;
    std::uint32_t identity = 0;
    std::uint64_t ts = 0;

    friend bool operator==(const StateVersion&, const StateVersion&) = default;
};

// The outcome of a function as the server reports it: a value, or an error message with, for application errors,
// their data (present even when it is null).
struct FunctionOutcome {
    bool success = false;
    ConvexValue value;
    std::string error_message;
    std::optional<ConvexValue> error_data;
};

struct QueryModification {
    enum class Kind : std::uint8_t { updated, failed, removed };
    Kind kind = Kind::updated;
    std::uint32_t query_id = 0;
    FunctionOutcome outcome;  // for updated and failed
};

struct Transition {
    StateVersion start_version;
    StateVersion end_version;
    std::vector<QueryModification> modifications;
};

struct MutationResponse {
    std::uint32_t request_id = 0;
    FunctionOutcome outcome;
    std::optional<std::uint64_t> ts;  // on success
};

struct ActionResponse {
    std::uint32_t request_id = 0;
    FunctionOutcome outcome;
};

struct AuthError {
    std::string error;
};

struct FatalError {
    std::string error;
};

struct Ping {};

// A message type this client does not use.
struct Ignored {
    std::string type;
};

using ServerMessage = std::variant<Transition, MutationResponse, ActionResponse, AuthError, FatalError, Ping, Ignored>;

// Fails with a DecodeError for text that is not a well-formed server message.
ServerMessage decode_server_message(std::string_view text);

}  // namespace zantrove::convex_sync
