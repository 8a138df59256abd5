#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/service/src/local_api/protocol.hpp"
#include "apps/service/src/local_api/response_policy.hpp"
#include "packages/base/src/json_value.hpp"

// The records the desktop reads out of the daemon's successful replies, and the form in which the dashboard gets
// those it shows. Time stamps are Unix milliseconds held as doubles.
namespace zantrove {

// Reply to "probe".
struct Probe {
    std::optional<std::string> version;
    std::optional<std::filesystem::path> executable;
};

// Which agent runtimes the daemon found.
struct RuntimeAvailability {
    bool codex = false;
    bool claude = false;
    bool multiwork = false;
    std::vector<std::string> errors;
};

// A message between agents that failed.
struct PingView {
    std::string id;
    PingKind kind = PingKind::ask;
    std::string sender_agent_id;
    std::string sender_name;
    std::string recipient_agent_id;
    std::string recipient_name;
    std::string message;
    std::string status;
    std::string delivery_status;
    double created_at = 0;
    std::optional<double> delivered_at;
    std::optional<std::string> response;
    std::optional<std::string> response_thread_id;
    std::optional<double> responded_at;
    std::optional<std::string> error;
    std::optional<double> acknowledged_at;
    std::optional<double> sender_acknowledged_at;
};

// Reply to "status". Every field may be absent.
struct DaemonStatus {
    std::string workspace_id;
    std::optional<ResponsePolicy> effective_policy;
    std::optional<double> last_sync_at;
    std::optional<std::string> last_sync_error;
    bool sign_in_required = false;
    RuntimeAvailability runtimes;
    std::vector<PingView> failed_pings;
    std::optional<std::string> failed_pings_error;
};

struct AgentRuntimeView {
    std::string thread_id;
    std::string cwd;
    std::string current_work;
    std::optional<std::string> embedding_status;
    std::optional<std::string> embedding_error;
    std::string status;
    double last_seen_at = 0;
    double last_active_at = 0;
};

struct AgentView {
    std::string id;
    std::string workspace_id;
    std::string name;
    std::optional<std::string> description;
    double created_at = 0;
    std::optional<AgentRuntimeView> runtime;
};

// Reply to "agents": one page, and the cursor of the next one.
struct AgentPage {
    std::vector<AgentView> agents;
    std::optional<std::string> cursor;
};

void decode_json(const json::Value& value, Probe& out);
void decode_json(const json::Value& value, RuntimeAvailability& out);
void decode_json(const json::Value& value, PingView& out);
void decode_json(const json::Value& value, DaemonStatus& out);
void decode_json(const json::Value& value, AgentRuntimeView& out);
void decode_json(const json::Value& value, AgentView& out);
void decode_json(const json::Value& value, AgentPage& out);

// A reply's data read as its record; a fault becomes the reader's message over the decoder's description:
// "The local daemon returned an unreadable probe.", "... status payload.", "... agent list.". The data is a generic
// value, as local_request gives it, or its nlohmann form.
Probe read_probe(const json::Value& data);
DaemonStatus read_daemon_status(const json::Value& data);
AgentPage read_agent_page(const json::Value& data);
Probe read_probe(const nlohmann::ordered_json& data);
DaemonStatus read_daemon_status(const nlohmann::ordered_json& data);
AgentPage read_agent_page(const nlohmann::ordered_json& data);

// The dashboard's form: every key in declaration order, absent values as null.
nlohmann::ordered_json runtime_availability_json(const RuntimeAvailability& runtimes);
nlohmann::ordered_json ping_view_json(const PingView& ping);
nlohmann::ordered_json agent_runtime_view_json(const AgentRuntimeView& runtime);
nlohmann::ordered_json agent_view_json(const AgentView& agent);

}  // namespace zantrove
