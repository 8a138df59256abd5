// Installing a downloaded update with a daemon running, with the daemon double and the self-update plug-in: only a
// daemon that runs from the application's resource copy of the tool is stopped first, and one that will not stop
// keeps the update from installing.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/self_update.hpp"
#include "desktop/src/update.hpp"
#include "packages/base/src/error.hpp"
#include "tests/daemon_process/daemon_fixture.hpp"
#include "tests/doubles/update_feed/update_feed_double.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::desktop {
namespace {

namespace fs = std::filesystem;

// Each test begins with 0.14.0 as the current version, a copy of the daemon double in the app's
// resource directory, and 0.15.0 already recorded as downloaded. The test starts a daemon with a
// chosen executable path, calls install(), then looks at the daemon and at the current link.
class UpdateInstall : public testing::DaemonFixture {
protected:
    UpdateInstall() : app_(config()) {
        // The tests pass this path to fs::canonical, which fails for a file that does not exist,
        // so the copy has to be in place before they run.
        fs::copy_file(double_path(), resource_cli_);
        InstallLayout layout(dir_ / "app");
        fs::create_directories(layout.version_folder("0.14.0"));
        layout.switch_current("0.14.0");
        SelfUpdateOptions options;
        options.layout = layout;
        app_.use_updater_factory(self_updater_factory(options));
        app_.manage(std::make_shared<UpdateState>(UpdateDaemon{setup(), fast_timings()}, system_clock()));

        // What the update watch leaves after downloading 0.15.0.
        const testing::SignedRelease release = testing::signed_release(key_, "0.15.0");
        framework::UpdateDescriptor update;
        update.version = release.version;
        update.download_url = "https://downloads.test/packages/" + release.file_name;
        // The release was signed with key_, whose public half config() puts into the updater
        // settings, so signature and key belong together.
        update.signature = release.signature;
        state().downloaded = DownloadedUpdate{update, release.package};
        state().status.ready = "0.15.0";
    }

    framework::AppConfig config() {
        framework::AppConfig config;
        config.updater.endpoints = {"https://downloads.test/zantrove/updates/latest.json"};
        config.updater.pubkey = key_.pubkey_base64();
        config.package.version = "0.14.0";
        return config;
    }

    UpdateState& state() { return app_.state<UpdateState>(); }
    // Folds the outcomes into one string to compare: true from the task, false from it, or the
    // whole message chain of an exception.
    std::string install() {
        try {
            return testing::run_task(runtime_, install_downloaded_update(app_)) ? "installed" : "nothing ready";
        } catch (const std::exception& error) {
            return render_chain(error);
        }
    }
    std::optional<Probe> probe() { return testing::run_task(runtime_, probe_daemon(setup(), fast_timings())); }
    // Reads the link's own target without resolving it, which is why the tests compare with a
    // relative path such as versions/0.15.0.
    fs::path current() { return fs::read_symlink(dir_ / "app/current"); }

    // The order of these members matters: config() reads key_ while app_ is being built, and
    // resource_cli_ is derived from app_.
    testing::SigningKey key_{dir_ / "key"};
    testing::HeadlessApp app_;
    fs::path resource_cli_ = app_.resource_dir() / "zantrove";
};

TEST_F(UpdateInstall, ADaemonRunningFromTheAppsToolIsStoppedFirst) {
    Child daemon = run_daemon({{"executable", fs::canonical(resource_cli_).string()}});
    EXPECT_EQ(install(), "installed");
    EXPECT_FALSE(probe());
    EXPECT_EQ(current(), fs::path("versions/0.15.0"));
}

TEST_F(UpdateInstall, ADaemonRunningFromAnotherToolKeepsRunning) {
    // This path is not the resource copy, so the install goes through and the probe still finds
    // the daemon afterwards.
    Child daemon = run_daemon({{"executable", (home_ / ".local/bin/zantrove").string()}});
    EXPECT_EQ(install(), "installed");
    EXPECT_TRUE(probe());
    EXPECT_EQ(current(), fs::path("versions/0.15.0"));
}

TEST_F(UpdateInstall, ADaemonOfTheAppThatRefusesToStopKeepsTheUpdateOutAndDropsIt) {
    Child daemon = run_daemon(
        {{"executable", fs::canonical(resource_cli_).string()}, {"replies", {{"shutdown", {{"error", "busy"}}}}}});
    EXPECT_EQ(install(),
              "The daemon running from the app could not stop for the update.: The running zantrove daemon did not "
              "accept shutdown.: zantrove daemon request failed: busy");
    EXPECT_EQ(current(), fs::path("versions/0.14.0"));
    // The status does not show the failure: ready still names 0.15.0 and no error is set, although
    // the package itself is gone, as the next install shows.
    EXPECT_EQ(state().status.ready, "0.15.0");
    EXPECT_EQ(state().status.error, std::nullopt);
    EXPECT_EQ(install(), "nothing ready");
}

}  // namespace
}  // namespace zantrove::desktop
