/*
 * Reads the front end's JSON log records and their errors into structs, matching fields by key.
 * Both decoders set deny_unknown_fields, so a key added on the sending side has to be listed here
 * too, or the record is refused.
 */
#include "apps/service/src/diagnostics/client_record.hpp"

#include "packages/base/src/json_decode.hpp"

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

}  // namespace zantrove
