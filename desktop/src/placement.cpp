/*
 * Computes the dashboard's position in doubles, limits it to the work area if there is one, and
 * converts to int pixels last.
 */
#include "desktop/src/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zantrove::desktop {

namespace {

int to_pixel(double value) {
    // Casting NaN or an out-of-range double to int is undefined, so both are handled before the
    // cast.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (rounded >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

}  // namespace

framework::Point dashboard_position(const PlacementInput& input) {
    const double px = input.icon.position.x;
    const double py = input.icon.position.y;
    const double pw = input.icon.size.width;
    const double ph = input.icon.size.height;
    const double ww = input.window.width;
    const double wh = input.window.height;
    const double gap = kDashboardGap * input.scale_factor;

    double x = px + pw * 0.5 - 0.5 * ww;
    double y = py + ph + gap;
    if (input.work_area) {
        const double ax = input.work_area->position.x;
        const double ay = input.work_area->position.y;
        const double aw = input.work_area->size.width;
        const double ah = input.work_area->size.height;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // forbids; a window wider than the area lands on its left edge. Area 0 to 1920, window
        // 400, computed x 1612: the result is 1520.
        x = std::clamp(x, ax, std::max(ax + aw - ww, ax));
        if (ay + ah < y + wh) y = py - gap - wh;
        y = std::max(y, ay);
    }
    return {to_pixel(x), to_pixel(y)};
}

}  // namespace zantrove::desktop
