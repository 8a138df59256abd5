/*
 * Converts daemon replies into typed records, and some of those records back into JSON for
 * display. The readers take a reply's data, pass it to the shared read_payload template and get a
 * filled record or an exception with a fixed message. Decoding descends through the decode_json
 * overloads: a status holds a policy, runtimes and pings, and a page holds agents that may hold a
 * runtime. The functions ending in _json go the other way and build objects key by key. Nothing
 * here keeps state between calls.
 */
#include "apps/service/src/local_api/payloads.hpp"

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"

namespace zantrove {

namespace {

using OrderedJson = nlohmann::ordered_json;
using json::field;
using json::field_or_default;

// An absent value becomes an explicit null, so the key stays in the object. Zero and the empty
// string count as present: an optional holding 0 is written as 0, not null.
template <typename T>
OrderedJson optional_json(const std::optional<T>& value) {
    // Both arms are spelled as OrderedJson because a bare T and nullptr may have no common type
    // for the conditional.
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

constexpr const char* kUnreadableProbe = "The local daemon returned an unreadable probe.";
constexpr const char* kUnreadableStatus = "The local daemon returned an unreadable status payload.";
constexpr const char* kUnreadablePage = "The local daemon returned an unreadable agent list.";

// Data is either the generic value or the nlohmann form, so both sets of readers share one body
// and report faults with the same words.
template <typename T, typename Data>
T read_payload(const Data& data, const char* message) {
    try {
        return json::decode<T>(data);
    } catch (...) {
        // Must run inside the handler, where the decoder's exception is still current. No return
        // follows, so this function relies on rethrow_with always throwing.
        rethrow_with(message);
    }
}

}  // namespace

void decode_json(const json::Value& value, Probe& out) {
    json::read_record(value, "Probe", {field("version", out.version), field("executable", out.executable)});
}

void decode_json(const json::Value& value, RuntimeAvailability& out) {
    // A reply without multiwork or errors still decodes, giving false and an empty list, while
    // codex and claude are read as plain fields without that allowance.
    json::read_record(value, "RuntimeAvailability",
                      {field("codex", out.codex), field("claude", out.claude),
                       field_or_default("multiwork", out.multiwork), field_or_default("errors", out.errors)});
}

// The order of the entries matters as well as their names, because read_record also accepts an
// array form that is matched by position. Inserting an entry in the middle would shift the later
// ones. The kind goes through the PingKind decoder, which refuses unknown words, whereas status
// and deliveryStatus are plain strings and take any text.
void decode_json(const json::Value& value, PingView& out) {
    json::read_record(value, "PingView",
                      {
                          field("id", out.id),
                          field("kind", out.kind),
                          field("senderAgentId", out.sender_agent_id),
                          field("senderName", out.sender_name),
                          field("recipientAgentId", out.recipient_agent_id),
                          field("recipientName", out.recipient_name),
                          field("message", out.message),
                          field("status", out.status),
                          field("deliveryStatus", out.delivery_status),
                          field("createdAt", out.created_at),
                          field("deliveredAt", out.delivered_at),
                          field("response", out.response),
                          field("responseThreadId", out.response_thread_id),
                          field("respondedAt", out.responded_at),
                          field("error", out.error),
                          field("acknowledgedAt", out.acknowledged_at),
                          field("senderAcknowledgedAt", out.sender_acknowledged_at),
                      });
}

// Every field has a default, so the array form may leave off any trailing ones.
void decode_json(const json::Value& value, DaemonStatus& out) {
    // An empty object therefore decodes to a status with no workspace id, no policy,
    // signInRequired false and no failed pings. A member that is present must still decode: one
    // malformed entry in failedPings makes the whole status unreadable.
    json::read_record(value, "DaemonStatus",
                      {
                          field_or_default("workspaceId", out.workspace_id),
                          field_or_default("effectivePolicy", out.effective_policy),
                          field_or_default("lastSyncAt", out.last_sync_at),
                          field_or_default("lastSyncError", out.last_sync_error),
                          field_or_default("signInRequired", out.sign_in_required),
                          field_or_default("runtimes", out.runtimes),
                          field_or_default("failedPings", out.failed_pings),
                          field_or_default("failedPingsError", out.failed_pings_error),
                      });
}

void decode_json(const json::Value& value, AgentRuntimeView& out) {
    json::read_record(value, "AgentRuntimeView",
                      {
                          field("threadId", out.thread_id),
                          field("cwd", out.cwd),
                          field("currentWork", out.current_work),
                          field("embeddingStatus", out.embedding_status),
                          field("embeddingError", out.embedding_error),
                          field("status", out.status),
                          field("lastSeenAt", out.last_seen_at),
                          field("lastActiveAt", out.last_active_at),
                      });
}

// A runtime that is present is decoded by the AgentRuntimeView overload above, so a fault inside
// it fails the agent and the page around it.
void decode_json(const json::Value& value, AgentView& out) {
    json::read_record(value, "AgentView",
                      {
                          field("id", out.id),
                          field("workspaceId", out.workspace_id),
                          field("name", out.name),
                          field("description", out.description),
                          field("createdAt", out.created_at),
                          field("runtime", out.runtime),
                      });
}

// The cursor is kept as opaque text; a caller hands it back through the cursor of an Agents
// request to continue the listing.
void decode_json(const json::Value& value, AgentPage& out) {
    json::read_record(value, "AgentPage", {field("agents", out.agents), field("cursor", out.cursor)});
}

Probe read_probe(const json::Value& data) {
    return read_payload<Probe>(data, kUnreadableProbe);
}

DaemonStatus read_daemon_status(const json::Value& data) {
    return read_payload<DaemonStatus>(data, kUnreadableStatus);
}

AgentPage read_agent_page(const json::Value& data) {
    return read_payload<AgentPage>(data, kUnreadablePage);
}

// These overloads accept data that has already become nlohmann JSON, as the Ok alternative of
// LocalReply holds it; the three above take the generic value directly.
Probe read_probe(const OrderedJson& data) {
    return read_payload<Probe>(data, kUnreadableProbe);
}

DaemonStatus read_daemon_status(const OrderedJson& data) {
    return read_payload<DaemonStatus>(data, kUnreadableStatus);
}

AgentPage read_agent_page(const OrderedJson& data) {
    return read_payload<AgentPage>(data, kUnreadablePage);
}

// ordered_json keeps insertion order, so the sequence of assignments here and in the functions
// below is the key order of the output.
OrderedJson runtime_availability_json(const RuntimeAvailability& runtimes) {
    OrderedJson out = OrderedJson::object();
    out["codex"] = runtimes.codex;
    out["claude"] = runtimes.claude;
    out["multiwork"] = runtimes.multiwork;
    // An empty vector is written as an empty array, not null.
    out["errors"] = runtimes.errors;
    return out;
}

OrderedJson ping_view_json(const PingView& ping) {
    OrderedJson out = OrderedJson::object();
    out["id"] = ping.id;
    // Converted to text first, because nlohmann would otherwise store the enum as its underlying
    // integer: ask would come out as 0.
    out["kind"] = to_string(ping.kind);
    out["senderAgentId"] = ping.sender_agent_id;
    out["senderName"] = ping.sender_name;
    out["recipientAgentId"] = ping.recipient_agent_id;
    out["recipientName"] = ping.recipient_name;
    out["message"] = ping.message;
    out["status"] = ping.status;
    out["deliveryStatus"] = ping.delivery_status;
    out["createdAt"] = ping.created_at;
    // From here on the values are optional, and a ping that was never delivered or answered shows
    // null under these keys.
    out["deliveredAt"] = optional_json(ping.delivered_at);
    out["response"] = optional_json(ping.response);
    out["responseThreadId"] = optional_json(ping.response_thread_id);
    out["respondedAt"] = optional_json(ping.responded_at);
    out["error"] = optional_json(ping.error);
    out["acknowledgedAt"] = optional_json(ping.acknowledged_at);
    out["senderAcknowledgedAt"] = optional_json(ping.sender_acknowledged_at);
    return out;
}

OrderedJson agent_runtime_view_json(const AgentRuntimeView& runtime) {
    OrderedJson out = OrderedJson::object();
    out["threadId"] = runtime.thread_id;
    out["cwd"] = runtime.cwd;
    out["currentWork"] = runtime.current_work;
    out["embeddingStatus"] = optional_json(runtime.embedding_status);
    out["embeddingError"] = optional_json(runtime.embedding_error);
    out["status"] = runtime.status;
    out["lastSeenAt"] = runtime.last_seen_at;
    out["lastActiveAt"] = runtime.last_active_at;
    return out;
}

OrderedJson agent_view_json(const AgentView& agent) {
    OrderedJson out = OrderedJson::object();
    out["id"] = agent.id;
    out["workspaceId"] = agent.workspace_id;
    out["name"] = agent.name;
    out["description"] = optional_json(agent.description);
    out["createdAt"] = agent.created_at;
    // The optional is dereferenced only after the test, and an agent without a runtime gets null
    // instead of an object of empty fields.
    out["runtime"] = agent.runtime ? agent_runtime_view_json(*agent.runtime) : OrderedJson(nullptr);
    return out;
}

}  // namespace zantrove
