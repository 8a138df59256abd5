#include "desktop/src/commands/links.hpp"

#include <string>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/browser.hpp"

namespace zantrove::desktop {

namespace {

constexpr std::string_view kHttpsPrefix = "https://";

}  // namespace

void open_https_address(std::string_view address) {
    // The raw text: no trimming, no case folding, no parsing.
    if (!address.starts_with(kHttpsPrefix))
        throw Error("Refusing to open " + std::string(address) + ": only https addresses are allowed.");
    open_in_browser(std::string(address));
}

Answer set_autostart(SetAutostartArguments args, framework::App& app) {
    if (args.enabled) {
        app.autostart().enable();
    } else {
        app.autostart().disable();
    }
    return nullptr;
}

Answer open_url(OpenUrlArguments args) {
    open_https_address(args.url);
    return nullptr;
}

}  // namespace zantrove::desktop
