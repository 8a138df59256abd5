// libFuzzer target of the Convex server's messages: any text read as one message. A message must never read from
// text the strict JSON reader refuses, and every value it carries must read again, equal, from its JSON form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "apps/service/src/convex/sync_protocol.hpp"
#include "apps/service/src/convex/value.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/base/src/json_write.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace zantrove;
using namespace zantrove::convex_sync;

// Goes through compact text and not only the JSON tree, so the writer and the strict parser are
// tested together with the two conversions.
void check_value(const ConvexValue& value) {
    const std::string text = json::write_compact(json::to_ordered_json(convex_to_json(value)));
    try {
        // A changed value aborts inside expect and throws nothing, so the catch below sees only
        // text that the parser or the decoder refuses.
        fuzz::expect(convex_from_json(json::parse(text)) == value, "a value of a message reads back changed");
    } catch (const DecodeError& error) {
        fuzz::fail("a value of a message does not read back: " + render_chain(error));
    }
}

void check_outcome(const FunctionOutcome& outcome) {
    // The value is looked at only on success, while error data is checked whenever present,
    // whatever the flag says.
    if (outcome.success) check_value(outcome.value);
    if (outcome.error_data) check_value(*outcome.error_data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::input_text(data, size);
    ServerMessage message;
    try {
        message = decode_server_message(text);
    } catch (const DecodeError&) {
        // Refused input is a normal end, not a finding; an exception other than DecodeError
        // escapes and ends the run.
        return 0;
    }
    try {
        // The parsed result is dropped, since only a throw matters here.
        json::parse(text);
    } catch (const DecodeError&) {
        fuzz::fail("a message reads from text that the strict JSON reader refuses");
    }
    if (const auto* transition = std::get_if<Transition>(&message)) {
        for (const QueryModification& modification : transition->modifications)
            check_outcome(modification.outcome);
    } else if (const auto* mutation = std::get_if<MutationResponse>(&message)) {
        check_outcome(mutation->outcome);
        // Both or neither: a success without a time stamp fails, and so does a failure with one.
        fuzz::expect(mutation->outcome.success == mutation->ts.has_value(),
                     "a mutation's time stamp does not go with its success");
    } else if (const auto* action = std::get_if<ActionResponse>(&message)) {
        check_outcome(action->outcome);
    }
    return 0;
}
