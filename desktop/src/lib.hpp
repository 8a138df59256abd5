#pragma once

#include "desktop/framework/assets.hpp"
#include "desktop/framework/builder.hpp"
#include "desktop/src/test_hooks.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

// The shell's configuration of the framework: the compiled-in configuration, the page's files, the command handler,
// the set-up hook and the run-event handler, over the settings and folders the entry point resolved.
framework::Builder configure_app(framework::AssetTable assets, const Settings& settings, const Paths& paths,
                                 TestHooks hooks = {});

}  // namespace zantrove::desktop
