/*
 * Copies a front-end record into a field map and passes it to write_field_record, with the fields
 * inserted in the order level, msg, scope, source, error.
 */
#include "apps/service/src/diagnostics/client_log.hpp"

#include <string>
#include <utility>

#include "packages/client-log/src/lib.hpp"

namespace zantrove {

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
        // A missing stack is written as null, so an error object has the same three keys either
        // way.
        error["stack"] = record.error->stack ? Json(*record.error->stack) : Json(nullptr);
        fields.insert("error", std::move(error));
    } else {
        // The key stays present without an error, as null.
        fields.insert("error", nullptr);
    }
    write_field_record(std::move(fields));
}

}  // namespace zantrove
