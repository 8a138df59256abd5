#pragma once

#include <string_view>

namespace zantrove::framework {

// The application's own origin: the page is served only from zantrove://app.
inline constexpr std::string_view kScheme = "zantrove";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "zantrove://app";

// Paths the framework serves itself, beside the page's files.
inline constexpr std::string_view kChannelScriptPath = "/__zantrove/qwebchannel.js";
inline constexpr std::string_view kBridgeScriptPath = "/__zantrove/bridge.js";

}  // namespace zantrove::framework
