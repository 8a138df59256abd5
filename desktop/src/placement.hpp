#pragma once

// Where the dashboard opens: centred on the tray icon, a gap of 6 logical pixels from it, beneath the icon when it
// fits in the work area and above it otherwise, and never outside the work area's left, right or top edge.

#include <optional>

#include "desktop/framework/geometry.hpp"

namespace zantrove::desktop {

inline constexpr double kDashboardGap = 6.0;

struct PlacementInput {
    framework::Rect icon;                      // the tray icon, physical pixels
    framework::Size window;                    // the window's outer size, physical pixels
    double scale_factor = 1.0;                 // of the monitor (of the window when there is no monitor)
    std::optional<framework::Rect> work_area;  // the monitor's work area; none: no limits
};

// The window's outer position in physical pixels, rounded half away from zero and saturated to the int range.
framework::Point dashboard_position(const PlacementInput& input);

}  // namespace zantrove::desktop
