/*
 * Prints the failed property to stderr by its explicit length, then aborts the process.
 */
#include "tests/fuzz/fuzz_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace zantrove::fuzz {

void fail(std::string_view property) {
    std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(property.size()), property.data());
    std::abort();
}

}  // namespace zantrove::fuzz
