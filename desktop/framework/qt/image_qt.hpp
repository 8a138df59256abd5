#pragma once

#include <QIcon>

#include "desktop/framework/geometry.hpp"

namespace zantrove::framework {

// An icon of the image; throws zantrove::Error when the image's size does not match its pixels.
QIcon icon_of(const Image& image);

}  // namespace zantrove::framework
