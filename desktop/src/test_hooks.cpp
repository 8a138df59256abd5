/*
 * Fills the test hooks from two environment variables, but only when dev_overrides_enabled()
 * returns true; an unset variable leaves its hook empty.
 */
#include "desktop/src/test_hooks.hpp"

#include "packages/base/src/settings.hpp"

namespace zantrove::desktop {

TestHooks TestHooks::from_environment(const EnvLookup& environment) {
    TestHooks hooks;
    if (!dev_overrides_enabled()) return hooks;
    hooks.extra_page_origin = environment("ZANTROVE_DEV_EXTRA_PAGE_ORIGIN").value_or("");
    hooks.tray_images_folder = environment("ZANTROVE_DEV_TRAY_IMAGES_DIR").value_or("");
    return hooks;
}

}  // namespace zantrove::desktop
