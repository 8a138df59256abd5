#pragma once

#include <functional>

#include "desktop/framework/builder.hpp"

namespace zantrove::desktop {

inline constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

// Builds the application's configuration on a thread of its own with an 8 MiB stack, joined at once. A thread that
// cannot be created, or a construction that fails, ends the process with code 101 after one line on the standard
// error stream (and a critical log record).
framework::Builder build_configuration(const std::function<framework::Builder()>& build);

}  // namespace zantrove::desktop
