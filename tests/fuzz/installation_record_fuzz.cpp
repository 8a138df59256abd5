// libFuzzer target of the installation record installation.toml: any text read as the record. A record that reads,
// written by the app, must read again as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "apps/service/src/installation/installation_record.hpp"
#include "packages/base/src/error.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrove;
    Installation record;
    try {
        record = parse_installation(fuzz::input_text(data, size));
    } catch (const DecodeError&) {
        return 0;
    }
    const std::string text = format_installation(record);
    try {
        fuzz::expect(parse_installation(text) == record,
                     "an installation record written by the app reads back changed");
    } catch (const DecodeError& error) {
        fuzz::fail("an installation record written by the app does not read back: " + render_chain(error));
    }
    return 0;
}
