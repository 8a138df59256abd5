#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantrove {

// One variable of this process's environment, none when it is unset. The entry point reads the environment through
// this (Settings, Paths, logging set-up) and hands the results down; of the libraries, only the platform's own
// facilities and the HTTP client's proxy variables read it.
std::optional<std::string> environment_variable(std::string_view name);

// Sets or removes one variable of this process's environment (before other threads start: the environment is not
// guarded against concurrent changes).
void set_environment_variable(std::string_view name, std::string_view value);
void unset_environment_variable(std::string_view name);

// This process's whole environment as NAME=value entries, in its order (the environment handed to the daemon).
std::vector<std::string> environment_entries();

}  // namespace zantrove
