#include <cstdio>
#include <string_view>

#include "apps/service/src/diagnostics/logging.hpp"
#include "desktop/framework/qt/run.hpp"
#include "desktop/src/embedded_assets.hpp"
#include "desktop/src/lib.hpp"
#include "desktop/src/startup.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/environment.hpp"
#include "packages/platform/src/paths.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: QtWebEngineCore frees some objects of its own through a base type of another size (when a
// page's renderer ends, or a page of another origin loads), which AddressSanitizer reports as a
// new-delete-type-mismatch and stops the program on. The report cannot be suppressed by place, only as a class,
// so that class alone is off; every other report still stops the program.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char** argv) {
    using namespace zantrove;
    // The one place the environment is read: everything below is handed what it needs.
    const Settings settings = load_settings(environment_variable);
    // An update checks that the program it unpacked runs and reports the version it was announced as.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("zantrove-desktop %s\n", settings.app_version.c_str());
        return 0;
    }
    const Paths paths = Paths::from_environment();
    init_logging(ProcessKind::desktop(true), settings, paths, environment_variable);
    const auto hooks = desktop::TestHooks::from_environment(environment_variable);
    auto configure = [&] {
        return desktop::configure_app(desktop::embedded_asset_table(), settings, paths, environment_variable,
                                      environment_entries(), hooks);
    };
    return framework::run_application(argc, argv, desktop::build_configuration(configure));
}
