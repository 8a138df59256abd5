/*
 * Checks, from a table of cases, where the dashboard window goes for a given tray icon, window
 * size, scale and work area. The window is centred on the icon and placed below it, or above it
 * when there is no room below, and is then kept inside the work area. Without a work area the
 * computed point stands. The function is pure, so each case is one call and one comparison.
 */
#include "desktop/src/placement.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zantrove::desktop {
namespace {

using framework::Point;
using framework::Rect;

// The largest coordinate, used to show that a sum beyond the range of int ends at the limit and
// does not wrap around.
constexpr int kMax = std::numeric_limits<int>::max();

TEST(DashboardPosition, BesideTheTrayIconInsideTheWorkArea) {
    // Rectangles are written as position, then size, so the right edge of {{48, 0}, {1872, 1080}}
    // is 1920 and not 1872. An empty work_area means that no monitor was found.
    struct Case {
        std::string name;
        Rect icon;
        framework::Size window;
        double scale;
        std::optional<Rect> work_area;
        Point expected;
    };
    // In the first case the centre 1812 less half of 400 gives 1612, which the right edge limits
    // to 1920 - 400 = 1520. Below the icon 1078 + 640 passes 1040, so y becomes 1048 - 6 - 640 =
    // 402. For a window wider than its area the left edge wins over the right one, giving 10 and
    // not 310 - 400 = -90.
    const framework::Size dashboard{400, 640};
    for (const Case& c : std::vector<Case>{
             // Bottom taskbar: above the icon, its bottom edge 6 px above the icon's top, pushed left into the area.
             {"taskbar at the bottom",
              {{1800, 1048}, {24, 24}},
              dashboard,
              1.0,
              Rect{{0, 0}, {1920, 1040}},
              {1520, 402}},
             {"taskbar at the top", {{1200, 4}, {24, 24}}, dashboard, 1.0, Rect{{0, 32}, {1280, 768}}, {880, 34}},
             {"taskbar on the left", {{8, 1000}, {32, 32}}, dashboard, 1.0, Rect{{48, 0}, {1872, 1080}}, {48, 354}},
             {"taskbar on the right", {{1880, 40}, {32, 32}}, dashboard, 1.0, Rect{{0, 0}, {1872, 1080}}, {1472, 78}},
             {"centred on the icon when it fits",
              {{600, 4}, {24, 24}},
              dashboard,
              1.0,
              Rect{{0, 0}, {1280, 800}},
              {412, 34}},
             // y + height equal to the area's bottom still counts as fitting.
             {"exactly as tall as the room below",
              {{100, 0}, {24, 24}},
              dashboard,
              1.0,
              Rect{{0, 0}, {1000, 670}},
              {0, 30}},
             {"one pixel too tall for the room below",
              {{100, 100}, {24, 24}},
              dashboard,
              1.0,
              Rect{{0, 0}, {1000, 769}},
              {0, 0}},
             {"150 % scaling: a gap of 9",
              {{2000, 0}, {36, 36}},
              {600, 960},
              1.5,
              Rect{{0, 0}, {2880, 1620}},
              {1718, 45}},
             {"wider than the work area: at its left edge",
              {{100, 0}, {24, 24}},
              dashboard,
              1.0,
              Rect{{10, 0}, {300, 1000}},
              {10, 30}},
             {"never above the work area's top",
              {{500, 460}, {20, 20}},
              dashboard,
              1.0,
              Rect{{0, 20}, {1000, 500}},
              {310, 20}},
             {"second monitor to the right",
              {{4400, 1410}, {24, 24}},
              dashboard,
              1.0,
              Rect{{1920, 0}, {2560, 1400}},
              {4080, 764}},
             {"monitor above the primary one",
              {{300, -1080}, {24, 24}},
              dashboard,
              1.0,
              Rect{{0, -1050}, {1920, 1050}},
              {112, -1050}},
             {"no monitor: as computed", {{-1000, 5}, {24, 24}}, dashboard, 1.0, std::nullopt, {-1188, 35}},
             {"halves round away from zero", {{1000, 0}, {25, 25}}, dashboard, 1.0, std::nullopt, {813, 31}},
             {"halves round away from zero below zero",
              {{-1000, 0}, {25, 25}},
              dashboard,
              1.0,
              std::nullopt,
              {-1188, 31}},
             {"saturated", {{kMax, kMax}, {kMax, kMax}}, dashboard, 1.0, std::nullopt, {kMax, kMax}},
             {"a scale that is not a number", {{100, 100}, {24, 24}}, dashboard, std::nan(""), std::nullopt, {-88, 0}},
         }) {
        // The name is printed on failure, as the cases share this one line. With a NaN scale only
        // y is affected and becomes 0; x does not use the scale and is still 112 - 200 = -88.
        EXPECT_EQ(dashboard_position({c.icon, c.window, c.scale, c.work_area}), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zantrove::desktop
