/*
 * Turns raw RGBA pixels, four bytes each, into a Qt icon.
 */
#include "desktop/framework/qt/image_qt.hpp"

#include <QImage>
#include <QPixmap>

#include "packages/base/src/error.hpp"

namespace zantrove::framework {

QIcon icon_of(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        throw Error("The image's size does not match its pixels.");
    }
    const QImage picture(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    // The QImage above only borrows the caller's bytes; the copy owns its pixels, so nothing
    // refers to the image afterwards.
    return QIcon(QPixmap::fromImage(picture.copy()));
}

}  // namespace zantrove::framework
