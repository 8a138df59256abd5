#pragma once

#include <map>
#include <string>

#include "packages/base/src/env_lookup.hpp"

namespace zantrove::testing {

// An environment made of exactly these variables, for Settings and Paths resolution without touching the process's
// own environment (which other threads may be reading).
EnvLookup environment_of(std::map<std::string, std::string> variables);

}  // namespace zantrove::testing
