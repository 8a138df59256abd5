/*
 * Builds the client's JSON frames and parses the server's into typed structs. Each encoder fills
 * an ordered JSON object, so keys appear in the order of assignment, and writes it compactly;
 * function arguments pass through args_json on the way. decode_server_message reads "type" first
 * and lets it decide which fields to require, with decode_version, decode_modification and
 * decode_outcome reading the nested parts. Nothing here keeps state: request ids, query ids and
 * version counters come from the caller and are written as given.
 */
#include "apps/service/src/convex/sync_protocol.hpp"

#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_write.hpp"

namespace zantrove::convex_sync {

namespace {

using Json = nlohmann::ordered_json;

// Arguments travel as a list holding one object, so {"n": 1.5} becomes [{"n":1.5}] and a call
// without arguments sends [{}], not []. Integers and bytes take their special-object form from
// convex_to_json.
Json args_json(const ConvexArgs& args) {
    Json list = Json::array();
    list.push_back(json::to_ordered_json(convex_to_json(ConvexValue(args))));
    return list;
}

// The version as it stands in JSON, where ts is still base64 text; decode_version turns it into
// the number a StateVersion holds.
struct WireVersion {
    std::uint32_t query_set = 0;
    std::uint32_t identity = 0;
    std::string ts;
};

void decode_json(const json::Value& value, WireVersion& out) {
    json::read_record(
        value, "StateVersion",
        {json::field("querySet", out.query_set), json::field("identity", out.identity), json::field("ts", out.ts)},
        {.allow_positional = false});
}

// Text that decodes to any length but 8 bytes is refused: "KgAAAAAAAAA=" gives 42, while "AQID"
// holds 3 bytes and throws.
std::uint64_t decode_ts(const std::string& text) {
    auto ts = decode_u64_base64(text);
    if (!ts) throw DecodeError("A timestamp is not base64 of 8 bytes.");
    return *ts;
}

StateVersion decode_version(const json::Value& value) {
    auto wire = json::decode<WireVersion>(value);
    return StateVersion{wire.query_set, wire.identity, decode_ts(wire.ts)};
}

// The returned reference points into message, so the parsed JSON must outlive its use. Only an
// absent key throws here; whether the value has the right type is left to the caller's decoder.
const json::Value& require(const json::Value& message, std::string_view key) {
    const json::Value* found = message.find(key);
    if (found == nullptr) throw json::missing_field(key, &message);
    return *found;
}

// A function's result: the value on success, else the error message and any errorData.
FunctionOutcome decode_outcome(const json::Value& message, bool success, std::string_view result_key) {
    FunctionOutcome outcome;
    outcome.success = success;
    if (success) {
        outcome.value = convex_from_json(require(message, result_key));
        return outcome;
    }
    // The failure text sits under the key the value would have in a response ("result"), but under
    // "errorMessage" in a QueryFailed entry, hence the result_key parameter.
    outcome.error_message = json::decode<std::string>(require(message, result_key));
    // Presence is tested, not content: "errorData": null leaves error_data holding a null value,
    // which keeps an application error apart from a plain function error.
    if (const json::Value* data = message.find("errorData")) outcome.error_data = convex_from_json(*data);
    return outcome;
}

QueryModification decode_modification(const json::Value& value) {
    static constexpr json::EnumEntry<QueryModification::Kind> kKinds[] = {
        {"QueryUpdated", QueryModification::Kind::updated},
        {"QueryFailed", QueryModification::Kind::failed},
        {"QueryRemoved", QueryModification::Kind::removed},
    };
    if (!value.is_object()) throw json::invalid_type(value, "struct StateModification");
    QueryModification modification;
    modification.kind = json::read_enum(require(value, "type"), "StateModification", kKinds);
    modification.query_id = json::decode<std::uint32_t>(require(value, "queryId"));
    switch (modification.kind) {
        case QueryModification::Kind::updated:
            modification.outcome = decode_outcome(value, true, "value");
            break;
        case QueryModification::Kind::failed:
            modification.outcome = decode_outcome(value, false, "errorMessage");
            break;
        // Nothing more to read: outcome keeps its defaults, with success false, so readers must
        // look at kind first.
        case QueryModification::Kind::removed:
            break;
    }
    return modification;
}

}  // namespace

std::string encode_connect(std::string_view session_id, std::uint32_t connection_count,
                           std::optional<std::string_view> last_close_reason, std::int64_t client_ts) {
    Json message = Json::object();
    message["type"] = "Connect";
    message["sessionId"] = session_id;
    message["connectionCount"] = connection_count;
    message["lastCloseReason"] = last_close_reason ? Json(*last_close_reason) : Json(nullptr);
    message["clientTs"] = client_ts;
    return json::write_compact(message);
}

std::string encode_authenticate(std::string_view token, std::uint32_t base_version) {
    Json message = Json::object();
    message["type"] = "Authenticate";
    message["tokenType"] = "User";
    message["value"] = token;
    message["baseVersion"] = base_version;
    return json::write_compact(message);
}

std::string encode_modify_query_set(std::uint32_t base_version, std::uint32_t new_version,
                                    const std::vector<QueryAdd>& adds, const std::vector<std::uint32_t>& removes) {
    Json modifications = Json::array();
    // Adds come before removes in the message, and each group keeps the order of its vector.
    for (const auto& add : adds) {
        Json entry = Json::object();
        entry["type"] = "Add";
        entry["queryId"] = add.query_id;
        entry["udfPath"] = add.udf_path;
        entry["args"] = args_json(add.args);
        modifications.push_back(std::move(entry));
    }
    for (auto query_id : removes) {
        Json entry = Json::object();
        entry["type"] = "Remove";
        entry["queryId"] = query_id;
        modifications.push_back(std::move(entry));
    }
    Json message = Json::object();
    message["type"] = "ModifyQuerySet";
    message["baseVersion"] = base_version;
    message["newVersion"] = new_version;
    message["modifications"] = std::move(modifications);
    return json::write_compact(message);
}

// Each kind but mutation is written as "Action", so a query must not get here.
std::string encode_request(ConvexCallKind kind, std::uint32_t request_id, std::string_view udf_path,
                           const ConvexArgs& args) {
    Json message = Json::object();
    message["type"] = kind == ConvexCallKind::mutation ? "Mutation" : "Action";
    message["requestId"] = request_id;
    message["udfPath"] = udf_path;
    message["args"] = args_json(args);
    return json::write_compact(message);
}

ServerMessage decode_server_message(std::string_view text) {
    json::Value message = json::parse(text);
    if (!message.is_object()) throw json::invalid_type(message, "struct ServerMessage");
    auto type = json::decode<std::string>(require(message, "type"));
    if (type == "Transition") {
        Transition transition;
        transition.start_version = decode_version(require(message, "startVersion"));
        transition.end_version = decode_version(require(message, "endVersion"));
        const json::Value& modifications = require(message, "modifications");
        if (!modifications.is_array()) throw json::invalid_type(modifications, "a sequence");
        for (const auto& item : modifications.as_array())
            transition.modifications.push_back(decode_modification(item));
        return transition;
    }
    if (type == "MutationResponse" || type == "ActionResponse") {
        auto request_id = json::decode<std::uint32_t>(require(message, "requestId"));
        bool success = json::decode<bool>(require(message, "success"));
        FunctionOutcome outcome = decode_outcome(message, success, "result");
        // An action's response returns before ts is looked for. A mutation's must carry ts when it
        // succeeded, and a failed one leaves response.ts empty.
        if (type == "ActionResponse") return ActionResponse{request_id, std::move(outcome)};
        MutationResponse response{request_id, std::move(outcome), std::nullopt};
        if (success) response.ts = decode_ts(json::decode<std::string>(require(message, "ts")));
        return response;
    }
    if (type == "AuthError") return AuthError{json::decode<std::string>(require(message, "error"))};
    if (type == "FatalError") return FatalError{json::decode<std::string>(require(message, "error"))};
    if (type == "Ping") return Ping{};
    // An unknown type is no error: its name is kept and the rest of the message is left undecoded.
    return Ignored{type};
}

}  // namespace zantrove::convex_sync
