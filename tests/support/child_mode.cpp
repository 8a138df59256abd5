/*
 * Keeps a process-wide table from mode names to functions and runs the one named by the first
 * argument.
 */
#include "tests/support/child_mode.hpp"

#include <map>

namespace zantrove::testing {

namespace {

constexpr std::string_view kPrefix = "--zantrove-child-mode=";

// Built on first use, so registrations during static initialisation can come from any source file
// in any order.
std::map<std::string, ChildMode, std::less<>>& modes() {
    static std::map<std::string, ChildMode, std::less<>> registered;
    return registered;
}

}  // namespace

bool register_child_mode(std::string_view name, ChildMode run) {
    // A duplicate name keeps the first function and answers false.
    return modes().emplace(std::string(name), run).second;
}

std::string child_mode_argument(std::string_view name) {
    return std::string(kPrefix) + std::string(name);
}

std::optional<int> run_child_mode(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string_view argument = argv[1];
    if (!argument.starts_with(kPrefix)) return std::nullopt;
    const auto found = modes().find(argument.substr(kPrefix.size()));
    if (found == modes().end()) return std::nullopt;
    return found->second();
}

}  // namespace zantrove::testing
