// libFuzzer target of the strict JSON reader: any text, read by it and by nlohmann's own parser, must be accepted or
// refused by both, with the same value when accepted (see json_agreement.hpp for where the reader is stricter).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/base/json_agreement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string disagreement = zantrove::testing::json_disagreement(text);
    if (!disagreement.empty()) {
        std::fprintf(stderr, "%s\n", disagreement.c_str());
        std::abort();
    }
    return 0;
}
