// libFuzzer target of Convex values: any text read strictly as JSON, then as a Convex value. A value that reads must
// read again, equal, from its own JSON text and from the arguments of a request that carries it; an 8-byte number
// made from the input must survive its base64 form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "apps/service/src/convex/call_kind.hpp"
#include "apps/service/src/convex/sync_protocol.hpp"
#include "apps/service/src/convex/value.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/base/src/json_write.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace zantrove;

ConvexValue read_again(const std::string& text, std::string_view what) {
    try {
        return convex_from_json(json::parse(text));
    } catch (const DecodeError& error) {
        fuzz::fail(std::string(what) + " does not read again: " + render_chain(error));
    }
}

void check_number(const std::uint8_t* data, std::size_t size) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, data, std::min<std::size_t>(size, sizeof bits));
    fuzz::expect(decode_u64_base64(encode_u64_base64(bits)) == bits, "a number does not survive its base64 form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_number(data, size);
    ConvexValue value;
    try {
        value = convex_from_json(json::parse(fuzz::input_text(data, size)));
    } catch (const DecodeError&) {
        return 0;
    }
    try {
        validate_convex_value(value);
    } catch (const DecodeError& error) {
        fuzz::fail("a value that reads does not validate: " + render_chain(error));
    }
    const std::string text = json::write_compact(json::to_ordered_json(convex_to_json(value)));
    fuzz::expect(read_again(text, "the JSON text of a value") == value, "a value reads back from its JSON changed");

    if (value.kind() != ConvexValue::Kind::object) return 0;
    const std::string request =
        convex_sync::encode_request(ConvexCallKind::mutation, 7, "module:function", value.as_object());
    const json::Value message = json::parse(request);
    const json::Value* args = message.find("args");
    fuzz::expect(args != nullptr && args->is_array() && args->as_array().size() == 1,
                 "a request does not carry its arguments as one object in an array");
    fuzz::expect(read_again(json::write_compact(json::to_ordered_json(args->as_array().front())),
                            "the arguments of a request") == value,
                 "the arguments of a request read back changed");
    return 0;
}
