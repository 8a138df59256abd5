#pragma once

#include <filesystem>
#include <string>

#include "packages/base/src/env_lookup.hpp"

namespace zantrove::desktop {

// Hooks of test builds, read from the environment by the entry point (release builds leave them empty).
struct TestHooks {
    // One more origin the window may show (ZANTROVE_DEV_EXTRA_PAGE_ORIGIN).
    std::string extra_page_origin;
    // The tray animation's images tray-a.png to tray-g.png from this folder (ZANTROVE_DEV_TRAY_IMAGES_DIR).
    std::filesystem::path tray_images_folder;

    static TestHooks from_environment(const EnvLookup& environment);
};

}  // namespace zantrove::desktop
