#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "desktop/framework/app.hpp"
#include "desktop/src/tray.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

// What the set-up hook builds from besides the application.
struct SetupInputs {
    Settings settings;
    // The user's folders and the environment, as the entry point resolved them; `environment_entries` is the
    // environment the daemon is started with.
    Paths paths;
    EnvLookup environment;
    std::vector<std::string> environment_entries;
    // The tray animation's images A to G.
    std::array<std::span<const std::uint8_t>, 7> tray_images;
    TrayTimings tray_timings{};
};

// The set-up hook: once, on the main thread, before the ready event. Builds the tray icon "main" with its menu,
// TrayState, ActivityState, DesktopState, ServiceController and UpdateState, starts the tray animation, the activity
// stream, the start-up task that refreshes the installed tool and brings the daemon in step with the account, and
// last the update watch. Throws on a failure of the menu, the icon, an animation image, the default window icon or
// the account session; the framework makes it fatal.
void setup_app(framework::App& app, const SetupInputs& inputs);

}  // namespace zantrove::desktop
