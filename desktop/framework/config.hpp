#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/framework/geometry.hpp"
#include "desktop/framework/updater.hpp"

namespace zantrove::framework {

// One window of the configuration. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string url;  // a path of the embedded page
    std::string title;
    double width = 800;
    double height = 600;
    bool create = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool resizable = true;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool focus = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool devtools = false;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The compiled-in application configuration; constant for the life of the process.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    UpdaterConfig updater;
    PackageInfo package;
    std::optional<Image> default_window_icon;
};

}  // namespace zantrove::framework
