/*
 * Switches the start-at-login entry on or off and hands addresses to the browser; each command
 * answers null once its call has returned without throwing.
 */
#include "desktop/src/commands/links.hpp"

#include "packages/platform/src/browser.hpp"

namespace zantrove::desktop {

Answer set_autostart(SetAutostartArguments args, framework::App& app) {
    if (args.enabled) {
        app.autostart().enable();
    } else {
        app.autostart().disable();
    }
    return nullptr;
}

Answer open_url(OpenUrlArguments args) {
    open_in_browser(args.url);
    return nullptr;
}

}  // namespace zantrove::desktop
