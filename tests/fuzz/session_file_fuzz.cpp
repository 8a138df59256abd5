// libFuzzer target of the session record session.toml: any text read as the record. A record that reads, written
// by the app, must read again as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "apps/service/src/auth/session_file.hpp"
#include "packages/base/src/error.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrove;
    SessionFile record;
    try {
        record = parse_session_toml(fuzz::input_text(data, size));
    } catch (const DecodeError&) {
        return 0;
    }
    const std::string text = render_session_toml(record);
    try {
        fuzz::expect(parse_session_toml(text) == record, "a session record written by the app reads back changed");
    } catch (const DecodeError& error) {
        fuzz::fail("a session record written by the app does not read back: " + render_chain(error));
    }
    return 0;
}
