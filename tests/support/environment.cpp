/*
 * Answers lookups from a map the returned function owns; an absent name gives nothing, an empty
 * value is still a value.
 */
#include "tests/support/environment.hpp"

namespace zantrove::testing {

EnvLookup environment_of(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace zantrove::testing
