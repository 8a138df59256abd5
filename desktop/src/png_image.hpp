#pragma once

#include <cstdint>
#include <span>

#include "desktop/framework/geometry.hpp"

namespace zantrove::desktop {

// Decodes a PNG file's bytes into 8-bit RGBA. Throws zantrove::Error ("The image could not be decoded: ...") for
// bytes that are not a complete PNG image.
framework::Image decode_png(std::span<const std::uint8_t> bytes);

}  // namespace zantrove::desktop
