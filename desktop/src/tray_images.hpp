#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zantrove::desktop {

// The tray animation's images A to G (desktop/icons/tray-a.png to tray-g.png): PNG files compiled into the program
// by the build.
std::array<std::span<const std::uint8_t>, 7> tray_animation_images();

}  // namespace zantrove::desktop
