// libFuzzer target of the daemon's replies: any line read as a reply envelope, and an "ok" reply's data read as each
// payload the desktop asks for (probe, status, agent page). A payload that reads, written back with every key, must
// read again as the same payload; an envelope must never read from text the strict JSON reader refuses.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

#include <nlohmann/json.hpp>

#include "apps/service/src/local_api/payloads.hpp"
#include "apps/service/src/local_api/protocol.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/local_api/payload_forms.hpp"

namespace {

using namespace zantrove;
using OrderedJson = nlohmann::ordered_json;
using Reader = std::function<OrderedJson(const OrderedJson&)>;

void check_round_trip(const OrderedJson& data, const Reader& read) {
    OrderedJson first;
    try {
        first = read(data);
    } catch (const Error&) {
        return;
    }
    OrderedJson second;
    try {
        second = read(first);
    } catch (const Error& error) {
        fuzz::fail("a payload written back does not read again: " + render_chain(error));
    }
    fuzz::expect(first == second, "a payload written back reads as another payload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::input_text(data, size);
    LocalReply reply;
    try {
        reply = decode_local_reply(text);
    } catch (const DecodeError&) {
        return 0;
    }
    try {
        json::parse(text);
    } catch (const DecodeError&) {
        fuzz::fail("a reply reads from text that the strict JSON reader refuses");
    }
    const auto* ok = std::get_if<LocalReply::Ok>(&reply.value);
    if (ok == nullptr) return 0;
    check_round_trip(ok->data, [](const OrderedJson& json) { return testing::probe_json(read_probe(json)); });
    check_round_trip(ok->data, [](const OrderedJson& json) { return testing::status_json(read_daemon_status(json)); });
    check_round_trip(ok->data, [](const OrderedJson& json) { return testing::page_json(read_agent_page(json)); });
    return 0;
}
