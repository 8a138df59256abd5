#include "desktop/src/logs.hpp"

#include "apps/service/src/diagnostics/client_record.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_value.hpp"

namespace zantrove::desktop {

void client_log_command(framework::Invocation& call) {
    ClientRecord record;
    try {
        const json::Value args = json::parse(call.args_text);
        const json::Value* value = args.find("record");
        if (value == nullptr) throw DecodeError("missing required key record");
        record = json::decode<ClientRecord>(*value);
    } catch (const std::exception& error) {
        call.responder.reject_text("invalid args `record` for command `client_log`: " + render_chain(error));
        return;
    }
    client_log(record);
    call.responder.resolve(nullptr);
}

}  // namespace zantrove::desktop
