#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/update/install_layout.hpp"

namespace zantrove {

// The programs of an application folder that must run and report the release's version before it may start.
inline constexpr const char* kDesktopProgram = "zantrove-desktop";
inline constexpr const char* kToolProgram = "zantrove";

// Installs a verified package beside the running release: unpacks it into a staging folder under versions/, checks
// that its application and its bundled tool run and report `version` (each within `version_limit`), moves it to
// versions/{version} (replacing what an earlier attempt left there) and switches `current` to it. A failure removes
// the staging folder and leaves `current`, and the running release, as they were. Failures: "Could not unpack the
// update package." over the archive's fault, "The unpacked update does not run as version {version}." over the
// program's, and the file system's errors.
boost::asio::awaitable<void> install_package(InstallLayout layout, std::string version,
                                             std::vector<std::uint8_t> package,
                                             std::chrono::steady_clock::duration version_limit);

}  // namespace zantrove
