#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zantrove {

// Reads one variable of an environment: none when it is unset. The process's own is
// packages/platform/src/environment.hpp's environment_variable; tests hand in a table.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

}  // namespace zantrove
