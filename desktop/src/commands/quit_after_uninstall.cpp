/*
 * Asks the application to exit with code 0, provided the shared state's uninstall flag has been
 * set; otherwise throws.
 */
#include "desktop/src/commands/quit_after_uninstall.hpp"

#include <string>

#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

Answer quit_after_uninstall(NoArguments, framework::App& app, DesktopState& state) {
    if (!state.uninstall_completed.load()) throw Error(std::string(kNoCompletedUninstall));
    app.exit(0);
    return nullptr;
}

}  // namespace zantrove::desktop
