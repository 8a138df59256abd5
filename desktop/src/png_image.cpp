/*
 * Decodes PNG bytes with libpng's simplified API in two steps: the first reads the header, the
 * second fills a buffer sized from it.
 */
#include "desktop/src/png_image.hpp"

#include <cstring>
#include <string>

#include <png.h>

#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

framework::Image decode_png(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    auto failed = [&image] {
        // The message lives inside image, so it is copied into the error before the image is
        // released.
        Error error("The image could not be decoded: " + std::string(image.message));
        png_image_free(&image);
        return error;
    };
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw failed();
    // The format must be set before PNG_IMAGE_SIZE, which depends on it: 2 by 2 pixels in RGBA
    // need 16 bytes.
    image.format = PNG_FORMAT_RGBA;
    framework::Image decoded{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) throw failed();
    return decoded;
}

}  // namespace zantrove::desktop
