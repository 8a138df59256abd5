/*
 * Parses one text twice, first with nlohmann narrowed by extra refusals, then with the strict
 * reader, and puts the outcome into a sentence. Two refusals count as agreement whatever their
 * reasons. Two values are compared only after the strict one is converted to nlohmann's ordered
 * type.
 */
#include "tests/base/json_agreement.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"

namespace zantrove::testing {

namespace {

// A scalar counts 0 and an empty container 1, so `[[1]]` gives 2.
std::size_t depth(const nlohmann::ordered_json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& item : value)
        deepest = std::max(deepest, depth(item));
    return deepest + 1;
}

// What the strict reader must make of the text, by nlohmann: the value, or none for a refusal.
std::optional<nlohmann::ordered_json> reference(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value.
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded() || depth(value) > json::kMaxDepth) return std::nullopt;
    return value;
}

}  // namespace

std::string json_disagreement(std::string_view text) {
    std::optional<nlohmann::ordered_json> expected = reference(text);
    std::optional<json::Value> value;
    std::string fault;
    try {
        value = json::parse(text);
    } catch (const DecodeError& error) {
        fault = render_chain(error);
    }
    if (expected && !value) return "nlohmann accepts, the strict reader refuses: " + fault;
    if (!expected && value) return "the strict reader accepts, nlohmann refuses";
    if (expected && json::to_ordered_json(*value) != *expected) return "both accept, with different values";
    return "";
}

}  // namespace zantrove::testing
