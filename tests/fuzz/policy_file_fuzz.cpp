// libFuzzer target of the response policy file config.toml: any text read strictly as the policy. A policy that
// reads, written by the app, must read again as the same policy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "apps/service/src/setup/response_policy_file.hpp"
#include "packages/base/src/error.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrove;
    ResponsePolicy policy;
    try {
        policy = setup::parse_response_policy(fuzz::input_text(data, size));
    } catch (const DecodeError&) {
        return 0;
    }
    const std::string text = setup::format_response_policy(policy);
    try {
        fuzz::expect(setup::parse_response_policy(text) == policy, "a policy written by the app reads back changed");
    } catch (const DecodeError& error) {
        fuzz::fail("a policy written by the app does not read back: " + render_chain(error));
    }
    return 0;
}
