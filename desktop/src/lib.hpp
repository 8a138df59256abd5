#pragma once

#include <filesystem>
#include <string>

#include "desktop/framework/assets.hpp"
#include "desktop/framework/builder.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

// Hooks of test builds, read from the environment by the entry point (release builds leave them empty).
struct TestHooks {
    // While this file exists, desktop_snapshot fails with its text (ZANTROVE_DEV_SNAPSHOT_FAILURE_FILE).
    std::filesystem::path snapshot_failure_file;
    // One more origin the window may show (ZANTROVE_DEV_EXTRA_PAGE_ORIGIN).
    std::string extra_page_origin;

    static TestHooks from_environment(const EnvLookup& environment);
};

// The shell's configuration of the framework: the compiled-in configuration, the page's files, the command handler,
// the set-up hook and the run-event handler, over the settings and folders the entry point resolved.
framework::Builder configure_app(framework::AssetTable assets, const Settings& settings, const Paths& paths,
                                 TestHooks hooks = {});

}  // namespace zantrove::desktop
