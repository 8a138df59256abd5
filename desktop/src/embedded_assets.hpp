#pragma once

#include "desktop/framework/assets.hpp"

namespace zantrove::desktop {

// The page's files, compressed into the program when it was built (defined by a generated source).
framework::AssetTable embedded_asset_table();

}  // namespace zantrove::desktop
