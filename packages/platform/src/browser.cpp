/*
 * Lets an address through to the platform's launcher, unchanged, only after a prefix check.
 */
#include "packages/platform/src/browser.hpp"

#include <string_view>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/browser_launch.hpp"

namespace zantrove {

namespace {

constexpr std::string_view kHttpsPrefix = "https://";

}  // namespace

void open_in_browser(const std::string& address) {
    if (!address.starts_with(kHttpsPrefix))
        throw Error("Refusing to open " + address + ": only https addresses are allowed.");
    launch_browser(address);
}

}  // namespace zantrove
