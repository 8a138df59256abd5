#pragma once

#include <string>
#include <vector>

#include "desktop/framework/assets.hpp"
#include "desktop/framework/builder.hpp"
#include "desktop/src/test_hooks.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

// The shell's configuration of the framework: the compiled-in configuration, the page's files, the command handler,
// the set-up hook and the run-event handler, over the settings, folders and environment the entry point resolved:
// `environment` for the variables that are read when they are used (ZANTROVE_WORKOS_CLIENT_ID, ZANTROVE_CONVEX_URL,
// ZANTROVE_WORKSPACE), `environment_entries` the whole environment the daemon is started with.
framework::Builder configure_app(framework::AssetTable assets, const Settings& settings, const Paths& paths,
                                 EnvLookup environment, std::vector<std::string> environment_entries,
                                 TestHooks hooks = {});

}  // namespace zantrove::desktop
