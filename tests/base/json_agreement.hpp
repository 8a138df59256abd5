#pragma once

#include <string>
#include <string_view>

namespace zantrove::testing {

// Reads the text with the strict JSON reader and with nlohmann's own parser and describes how they disagree, or
// gives "" when they agree. nlohmann is the reference for the grammar; where the strict reader is stricter by design
// the reference is narrowed to match: nlohmann ends the text at a NUL byte and skips a leading byte-order mark, and
// it has no nesting limit. Accepted texts must also give the same value.
std::string json_disagreement(std::string_view text);

}  // namespace zantrove::testing
