#pragma once

#include "desktop/framework/assets.hpp"
#include "desktop/framework/builder.hpp"

namespace zantrove::desktop {

// The shell's configuration of the framework: the compiled-in configuration, the page's files, the command handler,
// the set-up hook and the run-event handler.
framework::Builder configure_app(framework::AssetTable assets);

}  // namespace zantrove::desktop
