#pragma once

// The self-update plug-in of this system: the updater that the framework builds from the configuration's updater
// settings (one feed address, the minisign public key, the install mode) and the running package's version, over
// the service's SelfUpdater.

#include <filesystem>
#include <optional>

#include "apps/service/src/update/install_layout.hpp"
#include "apps/service/src/update/self_updater.hpp"
#include "desktop/framework/updater.hpp"

namespace zantrove::desktop {

// What the plug-in takes besides the configuration.
struct SelfUpdateOptions {
    // False in builds made for a system package manager: building an updater then fails and says why.
    bool enabled = true;
    // The installation the running program belongs to, if any.
    std::optional<InstallLayout> layout;
    SelfUpdateLimits limits;
    std::optional<std::filesystem::path> extra_ca_file;
};

framework::UpdaterFactory self_updater_factory(SelfUpdateOptions options);

}  // namespace zantrove::desktop
