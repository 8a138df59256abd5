#include "desktop/embedded_assets.hpp"
#include "desktop/lib.hpp"
#include "framework/qt/run.hpp"

int main(int argc, char** argv) {
    using namespace zantrove;
    return framework::run_application(argc, argv, desktop::configure_app(desktop::embedded_asset_table()));
}
