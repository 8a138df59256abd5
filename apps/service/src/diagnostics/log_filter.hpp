#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/env_lookup.hpp"

namespace zantrove::log {

// The variable that holds the logging filter directives.
inline constexpr const char* kFilterVariable = "ZANTROVE_LOG";
inline constexpr std::string_view kDefaultDirectives = "zantrove=info,zantrove_desktop_lib=info,convex=warn";

// A level filter from directives, comma-separated: "target=level" (the target and every module path below it,
// such as zantrove::net below zantrove), "target" (every level there) or a bare "level" (every other target).
// Levels: off, error, warn, info, debug, trace (any case). The longest matching target wins; targets that no
// directive names are off unless a bare level says otherwise.
class Filter {
public:
    // Nothing when the text does not parse.
    static std::optional<Filter> parse(std::string_view directives);
    // From the environment's variable when it is set and parses, else the default directives.
    static Filter from_environment(const EnvLookup& environment, std::string_view variable = kFilterVariable,
                                   std::string_view fallback = kDefaultDirectives);

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level that any directive enables, or nothing when all are off.
    std::optional<Level> most_verbose() const;

private:
    struct Directive {
        std::string target;
        std::optional<Level> level;  // nothing: off
    };
    std::vector<Directive> directives_;  // longest target first
    std::optional<Level> fallback_;      // nothing: off
};

}  // namespace zantrove::log
