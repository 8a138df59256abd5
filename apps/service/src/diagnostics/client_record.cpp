#include "apps/service/src/diagnostics/client_record.hpp"

#include "packages/base/src/json_decode.hpp"
#include "packages/client-log/src/lib.hpp"

namespace zantrove {

void decode_json(const json::Value& value, ClientError& out) {
    json::read_record(
        value, "ClientError",
        {json::field("name", out.name), json::field("message", out.message), json::field("stack", out.stack)},
        json::RecordOptions{.deny_unknown_fields = true});
}

void decode_json(const json::Value& value, ClientRecord& out) {
    json::read_record(value, "ClientRecord",
                      {json::field("level", out.level), json::field("msg", out.msg), json::field("scope", out.scope),
                       json::field("source", out.source), json::field("error", out.error)},
                      json::RecordOptions{.deny_unknown_fields = true});
}

void client_log(const ClientRecord& record) {
    FieldMap fields;
    fields.insert("level", record.level);
    fields.insert("msg", record.msg);
    fields.insert("scope", record.scope);
    fields.insert("source", record.source ? "renderer " + *record.source : std::string("renderer"));
    if (record.error) {
        Json error = Json::object();
        error["name"] = record.error->name;
        error["message"] = record.error->message;
        error["stack"] = record.error->stack ? Json(*record.error->stack) : Json(nullptr);
        fields.insert("error", std::move(error));
    } else {
        fields.insert("error", nullptr);
    }
    write_field_record(std::move(fields));
}

}  // namespace zantrove
