#include "apps/service/src/diagnostics/logging.hpp"
#include "desktop/framework/qt/run.hpp"
#include "desktop/src/embedded_assets.hpp"
#include "desktop/src/lib.hpp"

int main(int argc, char** argv) {
    using namespace zantrove;
    init_logging(ProcessKind::desktop(true));
    return framework::run_application(argc, argv, desktop::configure_app(desktop::embedded_asset_table()));
}
