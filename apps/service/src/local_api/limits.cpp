/*
 * Turns the JSON limits text compiled into the program into one WireLimits value shared by the
 * whole process. The first call of wire_limits sends that text through
 * parse_committed_wire_limits, which relies on parse_wire_limits and the decoder below.
 */
#include "apps/service/src/local_api/limits.hpp"

#include <exception>

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"

namespace zantrove {

namespace {

constexpr std::string_view kDocument =
    "{\r\n"
    "  \"frameBytes\": 2097152,\r\n"
    "  \"sharedValueBytes\": 700000,\r\n"
    "  \"sharedChunkCharacters\": 16384\r\n"
    "}\r\n";

}  // namespace

// The document's third member, sharedChunkCharacters, has no entry here, so it is passed over and
// never reaches WireLimits.
static void decode_json(const json::Value& value, WireLimits& out) {
    json::read_record(value, "WireLimits",
                      {
                          json::field("frameBytes", out.frame_bytes),
                          json::field("sharedValueBytes", out.shared_value_bytes),
                      });
}

std::string_view wire_limits_document() {
    return kDocument;
}

WireLimits parse_wire_limits(std::string_view text) {
    return json::decode_text<WireLimits>(text);
}

WireLimits parse_committed_wire_limits(std::string_view text) noexcept {
    try {
        // The inner handler puts the message over the cause and throws again; the outer one
        // catches that result, so it is the current exception when the process ends.
        try {
            return parse_wire_limits(text);
        } catch (...) {
            rethrow_with("committed wire limits must be valid");
        }
    } catch (...) {
        // Ends the process while the failure is the current exception, so the terminate handler can report it.
        std::terminate();
    }
}

const WireLimits& wire_limits() {
    static const WireLimits limits = parse_committed_wire_limits(kDocument);
    return limits;
}

}  // namespace zantrove
