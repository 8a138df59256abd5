#pragma once

#include "desktop/src/test_hooks.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

// What every command may use besides the application and its managed states: the build settings and the user's
// folders that the entry point resolved, the hooks of test builds, and the environment (read where the design reads a
// variable on use, such as PATH). A body that needs it takes a
// `const CommandContext&` parameter.
struct CommandContext {
    Settings settings;
    Paths paths;
    TestHooks hooks;
    EnvLookup environment;
};

}  // namespace zantrove::desktop
