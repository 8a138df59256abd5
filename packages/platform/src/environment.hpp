#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zantrove {

// One variable of this process's environment, none when it is unset. The entry point reads the environment through
// this (Settings, Paths, logging set-up) and hands the results down; libraries do not call it.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace zantrove
