#include "desktop/embedded_assets.hpp"
#include "desktop/lib.hpp"
#include "framework/qt/run.hpp"
#include "service/diagnostics/logging.hpp"

int main(int argc, char** argv) {
    using namespace zantrove;
    init_logging(ProcessKind::desktop(true));
    return framework::run_application(argc, argv, desktop::configure_app(desktop::embedded_asset_table()));
}
