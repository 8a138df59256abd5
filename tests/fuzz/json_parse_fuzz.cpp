// libFuzzer target of the strict JSON reader: any text, read by it and by nlohmann's own parser, must be accepted or
// refused by both, with the same value when accepted (see json_agreement.hpp for where the reader is stricter).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/base/json_agreement.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string disagreement = zantrove::testing::json_disagreement(zantrove::fuzz::input_text(data, size));
    if (!disagreement.empty()) zantrove::fuzz::fail(disagreement);
    return 0;
}
