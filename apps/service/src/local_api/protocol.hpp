#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/service/src/local_api/response_policy.hpp"
#include "packages/base/src/json_value.hpp"

// The messages of the daemon's local API: requests (tagged by "command") with the payloads some of them carry, and
// the reply envelope (tagged by "status").
namespace zantrove {

// Which kind of agent runtime a reporting client hosts.
enum class Provider : std::uint8_t { codex, claude, multiwork };
// What a hosted agent is doing.
enum class RuntimeStatus : std::uint8_t { idle, working, error };

// The kind of a message between agents, as the daemon's ping views carry it.
enum class PingKind : std::uint8_t { ask, ping };

std::string_view to_string(Provider provider);
std::string_view to_string(RuntimeStatus status);
std::string_view to_string(PingKind kind);

// Reads "ask" or "ping" (or an object naming one of them with a null value); anything else is a DecodeError.
void decode_json(const json::Value& value, PingKind& out);

// One agent hosted by a reporting client.
struct HostedAgent {
    std::string session_id;
    std::string name;
    std::optional<std::string> description;
    std::string cwd;
    std::string current_work;
    RuntimeStatus status = RuntimeStatus::idle;
    std::uint64_t last_active_at = 0;
};

// The agent on whose behalf a client relays an MCP message.
struct ClientContext {
    std::optional<std::string> name;
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> claude_session_id;
};

nlohmann::ordered_json hosted_agent_json(const HostedAgent& agent);
nlohmann::ordered_json client_context_json(const ClientContext& context);

// One request of the local API. The alternatives are the commands, in the protocol's order.
struct LocalRequest {
    struct Probe {};
    struct Status {};
    struct Shutdown {};
    struct ApplyPolicy {
        ResponsePolicy policy;
    };
    struct Agents {
        std::optional<std::string> cursor;
    };
    struct Activity {};
    struct Mcp {
        ClientContext context;
        nlohmann::ordered_json body;
    };
    struct McpTools {};
    struct ReportAgents {
        Provider provider = Provider::codex;
        std::string reporter;
        std::vector<HostedAgent> agents;
    };
    struct HostedPings {
        std::string reporter;
    };
    struct HostedPingFailed {
        std::string ping_id;
        std::string error;
    };

    using Command = std::variant<Probe, Status, Shutdown, ApplyPolicy, Agents, Activity, Mcp, McpTools, ReportAgents,
                                 HostedPings, HostedPingFailed>;
    Command command;

    // The wire name of the command ("probe", "applyPolicy", ...).
    std::string_view name() const;
};

// The request as an object: "command", then the command's own fields in order. Absent texts are null.
nlohmann::ordered_json encode_request(const LocalRequest& request);

// The whole request line: the encoded request, then "protocolVersion" (2 for "mcp", else 4), "cancelOnDisconnect"
// (true) and, when given, "trace"; compact, ending in one line feed. Fails with "Failed to serialize the local
// zantrove CLI request." (with the cause) or "A local zantrove request must serialize to an object.".
std::string request_line(const LocalRequest& request, const std::optional<std::string>& trace);

// The reply envelope: "ok" with any JSON value as data, or "error" with the daemon's explanation.
struct LocalReply {
    struct Ok {
        nlohmann::ordered_json data;
    };
    struct Error {
        std::string message;
    };
    std::variant<Ok, Error> value;

    bool ok() const { return std::holds_alternative<Ok>(value); }
};

// Reads a reply envelope from text holding exactly one JSON value (only JSON white space after it). The tag
// "status" may stand anywhere; it must be "ok" (with "data") or "error" (with a string "message"); other keys are
// ignored; a repeated "status" or field is refused. The array form [tag, field] is accepted. A repeated key inside
// "data" keeps its last value. Faults are DecodeError.
LocalReply decode_local_reply(std::string_view text);

// decode_local_reply with an "ok" reply's data left as the generic value (json::make_generic) that the payload
// readers take: the same rules and faults, without a copy through nlohmann.
std::variant<json::Value, LocalReply::Error> decode_local_reply_value(std::string_view text);

}  // namespace zantrove
