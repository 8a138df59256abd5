/*
 * Builds the desktop shell's startup configuration from the settings, along with the two derived
 * values it needs: the page's security policy and a computed icon. build_app_config calls the
 * other functions, and the policy in turn reduces the WorkOS address to its origin. No state is
 * kept between calls. An address without a scheme or host throws Error, so no configuration is
 * returned.
 */
#include "desktop/src/app_context.hpp"

#include <algorithm>
#include <cmath>

#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) throw Error("The address has no scheme.");
    const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin = url.substr(0, authority_end);
    if (origin.size() == scheme_end + 3) throw Error("The address has no host.");
    return origin;
}

// Only the origin goes into connect-src, because a path there would narrow which requests match.
std::string content_security_policy(const std::string& workos_base_url) {
    return "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
           "connect-src " +
           origin_of(workos_base_url);
}

framework::Image default_window_icon() {
    // The product's ball: an orange (#f58a24) disc on a transparent ground, with soft edges.
    constexpr int size = 256;
    framework::Image image{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
    const double centre = (size - 1) / 2.0;
    const double radius = size * 0.42;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double distance = std::hypot(x - centre, y - centre);
            // Blends the edge over one pixel: with radius 107.52, a distance up to 107.02 is
            // opaque, 107.52 gives one half, and 108.02 or more is transparent.
            const double coverage = std::clamp(radius - distance + 0.5, 0.0, 1.0);
            auto* pixel = &image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            pixel[0] = 0xf5;
            pixel[1] = 0x8a;
            pixel[2] = 0x24;
            pixel[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
        }
    }
    return image;
}

framework::AppConfig build_app_config(const Settings& settings) {
    framework::AppConfig config;
    config.product_name = "Zantrove";
    config.version = settings.app_version;
    config.identifier = "dev.zantrove.desktop";

    framework::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Zantrove";
    main.width = 400;
    main.height = 640;
    main.create = true;
    // The window is created hidden, so it stays unseen until something shows it.
    main.visible = false;
    main.decorations = false;
    main.transparent = true;
    main.shadow = true;
    main.resizable = false;
    main.always_on_top = true;
    main.visible_on_all_workspaces = true;
    main.skip_taskbar = true;
    main.focus = true;
    main.drag_drop_enabled = true;
    main.zoom_hotkeys_enabled = false;
    main.devtools = false;
    config.windows.push_back(main);

    config.content_security_policy = content_security_policy(settings.workos_base_url);
    config.updater.endpoints = {settings.update_feed_url};
    config.updater.pubkey = settings.update_pubkey;
    config.updater.install_mode = "passive";
    config.package = {"Zantrove", settings.app_version, "zantrove", "Desktop coordination surface for zantrove",
                      "zantrove-desktop"};
    config.default_window_icon = default_window_icon();
    return config;
}

}  // namespace zantrove::desktop
