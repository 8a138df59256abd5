#include "apps/service/src/diagnostics/logging.hpp"
#include "desktop/framework/qt/run.hpp"
#include "desktop/src/embedded_assets.hpp"
#include "desktop/src/lib.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/environment.hpp"
#include "packages/platform/src/paths.hpp"

int main(int argc, char** argv) {
    using namespace zantrove;
    // The one place the environment is read: everything below is handed what it needs.
    const Settings settings = load_settings(environment_variable);
    const Paths paths = Paths::from_environment();
    init_logging(ProcessKind::desktop(true), settings, paths);
    return framework::run_application(
        argc, argv,
        desktop::configure_app(desktop::embedded_asset_table(), settings, paths,
                               desktop::TestHooks::from_environment(environment_variable)));
}
