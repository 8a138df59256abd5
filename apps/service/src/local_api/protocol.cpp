/*
 * Builds the request lines sent to the daemon and reads the reply envelopes that come back. On the
 * way out, request_line calls encode_request, which visits the command variant and writes its
 * fields, then adds the protocol members and the line end. On the way in, decode_local_reply_value
 * parses the text, resolves the status tag to an index and lets that index choose which field to
 * take. decode_local_reply wraps the same path for callers that want nlohmann data. The functions
 * share no mutable state.
 */
#include "apps/service/src/local_api/protocol.hpp"

#include <array>

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_write.hpp"

namespace zantrove {

namespace {

using OrderedJson = nlohmann::ordered_json;

OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : nullptr;
}

// Merges several lambdas into one callable whose overloads std::visit picks by the variant's
// active type.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces; C++17 does not deduce
// them for an aggregate without this guide.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string_view to_string(Provider provider) {
    switch (provider) {
        case Provider::codex:
            return "codex";
        case Provider::claude:
            return "claude";
        case Provider::multiwork:
            return "multiwork";
    }
    // Reached only by a value outside the named enumerators, such as one made by a cast; the
    // switch has no default, so compilers can warn when a new enumerator lacks a case.
    return "codex";
}

std::string_view to_string(PingKind kind) {
    return kind == PingKind::ask ? "ask" : "ping";
}

void decode_json(const json::Value& value, PingKind& out) {
    static constexpr std::array<json::EnumEntry<PingKind>, 2> kKinds{
        {{"ask", PingKind::ask}, {"ping", PingKind::ping}}};
    // The table pairs each accepted word with its enumerator and must stay in step with to_string
    // above, or a kind would not survive being written and read back.
    out = json::read_enum(value, "PingKind", kKinds);
}

std::string_view to_string(RuntimeStatus status) {
    switch (status) {
        case RuntimeStatus::idle:
            return "idle";
        case RuntimeStatus::working:
            return "working";
        case RuntimeStatus::error:
            return "error";
    }
    return "idle";
}

OrderedJson hosted_agent_json(const HostedAgent& agent) {
    OrderedJson out = OrderedJson::object();
    out["sessionId"] = agent.session_id;
    out["name"] = agent.name;
    out["description"] = optional_text(agent.description);
    out["cwd"] = agent.cwd;
    out["currentWork"] = agent.current_work;
    out["status"] = to_string(agent.status);
    out["lastActiveAt"] = agent.last_active_at;
    return out;
}

OrderedJson client_context_json(const ClientContext& context) {
    OrderedJson out = OrderedJson::object();
    out["name"] = optional_text(context.name);
    out["codexThreadId"] = optional_text(context.codex_thread_id);
    out["claudeSessionId"] = optional_text(context.claude_session_id);
    return out;
}

// There is no catch-all lambda, so a command added to the variant will not compile until it is
// named here. Each lambda returns string_view explicitly because std::visit needs one common
// return type; the views point at literals and outlive the request.
std::string_view LocalRequest::name() const {
    return std::visit(Overloaded{
                          [](const Probe&) { return std::string_view("probe"); },
                          [](const Status&) { return std::string_view("status"); },
                          [](const Shutdown&) { return std::string_view("shutdown"); },
                          [](const ApplyPolicy&) { return std::string_view("applyPolicy"); },
                          [](const Agents&) { return std::string_view("agents"); },
                          [](const Activity&) { return std::string_view("activity"); },
                          [](const Mcp&) { return std::string_view("mcp"); },
                          [](const McpTools&) { return std::string_view("mcpTools"); },
                          [](const ReportAgents&) { return std::string_view("reportAgents"); },
                          [](const HostedPings&) { return std::string_view("hostedPings"); },
                          [](const HostedPingFailed&) { return std::string_view("hostedPingFailed"); },
                      },
                      command);
}

OrderedJson encode_request(const LocalRequest& request) {
    OrderedJson out = OrderedJson::object();
    out["command"] = request.name();
    // Commands without fields still need their empty lambda, for the same compile-time check.
    // Fields are appended after "command" in the order written.
    std::visit(Overloaded{
                   [](const LocalRequest::Probe&) {},
                   [](const LocalRequest::Status&) {},
                   [](const LocalRequest::Shutdown&) {},
                   [&](const LocalRequest::ApplyPolicy& c) { out["policy"] = response_policy_wire_json(c.policy); },
                   [&](const LocalRequest::Agents& c) { out["cursor"] = optional_text(c.cursor); },
                   [](const LocalRequest::Activity&) {},
                   [&](const LocalRequest::Mcp& c) {
                       out["context"] = client_context_json(c.context);
                       // The body is nested under its own key as JSON, not as quoted text, so its
                       // members cannot collide with those of the request.
                       out["body"] = c.body;
                   },
                   [](const LocalRequest::McpTools&) {},
                   [&](const LocalRequest::ReportAgents& c) {
                       out["provider"] = to_string(c.provider);
                       out["reporter"] = c.reporter;
                       // Starts as an array so that a report with no agents sends an empty list; a
                       // default value would stay null when the loop adds nothing.
                       OrderedJson agents = OrderedJson::array();
                       for (const auto& agent : c.agents)
                           agents.push_back(hosted_agent_json(agent));
                       out["agents"] = std::move(agents);
                   },
                   [&](const LocalRequest::HostedPings& c) { out["reporter"] = c.reporter; },
                   [&](const LocalRequest::HostedPingFailed& c) {
                       out["pingId"] = c.ping_id;
                       out["error"] = c.error;
                   },
               },
               request.command);
    return out;
}

std::string request_line(const LocalRequest& request, const std::optional<std::string>& trace) {
    OrderedJson object;
    try {
        object = encode_request(request);
    } catch (...) {
        rethrow_with("Failed to serialize the local zantrove CLI request.");
    }
    // The additions below index by text key, which nlohmann allows on an object, or on null by
    // turning it into one, but not on other kinds of value.
    if (!object.is_object()) throw Error("A local zantrove request must serialize to an object.");
    // These keys are set after the command's own fields and would overwrite any of the same name,
    // so a command must not use protocolVersion, cancelOnDisconnect or trace at its top level.
    object["protocolVersion"] = std::holds_alternative<LocalRequest::Mcp>(request.command) ? 2u : 4u;
    object["cancelOnDisconnect"] = true;
    // Unlike the absent texts of a command, a missing trace leaves the key out altogether.
    if (trace) object["trace"] = *trace;
    std::string line = json::write_compact(object);
    line.push_back('\n');
    return line;
}

namespace {

// The position is the meaning: index 0 selects "data" and index 1 selects "message" in the code
// below, so the order must not change.
constexpr std::array<std::string_view, 2> kReplyTags{"ok", "error"};

using ReplyValue = std::variant<json::Value, LocalReply::Error>;

// Takes the field by mutable reference because an "ok" value is moved out of the envelope, which
// must not be read for it afterwards. The in_place_index form names the first alternative
// outright.
ReplyValue reply_from(std::size_t tag, json::Value& field) {
    if (tag == 0) {
        json::make_generic(field);
        return ReplyValue(std::in_place_index<0>, std::move(field));
    }
    if (!field.is_string()) throw json::invalid_type(field, "a string");
    return ReplyValue(LocalReply::Error{field.as_string()});
}

std::size_t reply_tag(const json::Value& tag) {
    if (!tag.is_string()) throw json::invalid_type(tag, "variant identifier");
    for (std::size_t i = 0; i < kReplyTags.size(); ++i) {
        if (tag.as_string() == kReplyTags[i]) return i;
    }
    // Tags are compared exactly, so "OK" ends here as an unknown variant.
    throw json::unknown_variant(kReplyTags, &tag);
}

}  // namespace

ReplyValue decode_local_reply_value(std::string_view text) {
    json::Value envelope = json::parse(text);
    if (envelope.is_array()) {
        auto& items = envelope.as_array();
        if (items.empty()) throw json::missing_field("status", &envelope);
        // The tag is checked before the length, so an array with an unknown tag is reported for
        // the tag, whatever its size.
        const std::size_t tag = reply_tag(items.front());
        if (items.size() != 2) {
            // The count leaves out the tag: ["ok"] reports length 0 and ["ok", 1, 2] reports
            // length 2, where 1 is expected.
            throw json::invalid_length(items.size() - 1,
                                       tag == 0 ? "struct variant LocalReply::Ok with 1 element"
                                                : "struct variant LocalReply::Error with 1 element",
                                       &envelope);
        }
        return reply_from(tag, items[1]);
    }
    if (!envelope.is_object()) throw json::invalid_type(envelope, "internally tagged enum LocalReply");

    // The tag may stand after the fields: find it first, then read the field it selects.
    const json::Value* tag_value = nullptr;
    for (const auto& [key, item] : envelope.as_object()) {
        if (key != "status") continue;
        // The loop runs on after the first match so that a repeated tag is noticed; stopping early
        // would silently let the first one win.
        if (tag_value != nullptr) throw json::duplicate_field("status", &envelope);
        tag_value = &item;
    }
    if (tag_value == nullptr) throw json::missing_field("status", &envelope);
    const std::size_t tag = reply_tag(*tag_value);
    const std::string_view wanted = tag == 0 ? "data" : "message";
    json::Value* field = nullptr;
    for (auto& [key, item] : envelope.as_object()) {
        if (key != wanted) continue;
        // Only the selected field is checked for repeats. With status "error", a document may
        // carry "data" twice and still decode, since that key is ignored.
        if (field != nullptr) throw json::duplicate_field(wanted, &envelope);
        field = &item;
    }
    if (field == nullptr) throw json::missing_field(wanted, &envelope);
    return reply_from(tag, *field);
}

LocalReply decode_local_reply(std::string_view text) {
    ReplyValue reply = decode_local_reply_value(text);
    // An error is moved out and returned first, so the std::get below finds the json::Value
    // alternative.
    if (auto* error = std::get_if<LocalReply::Error>(&reply)) return LocalReply{std::move(*error)};
    return LocalReply{LocalReply::Ok{json::to_ordered_json(std::get<json::Value>(reply))}};
}

}  // namespace zantrove
