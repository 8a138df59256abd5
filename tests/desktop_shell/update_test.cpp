// The desktop's update cycle on a headless application with a recording tray: the update watch's timing against a
// manual clock, checks and downloads through the self-update plug-in against the update feed double, the status,
// the tray offer, and installing on demand, on Quit and for apply_update.
#include "desktop/src/update.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/self_update.hpp"
#include "desktop/src/tray.hpp"
#include "desktop/src/tray_images.hpp"
#include "packages/base/src/error.hpp"
#include "tests/desktop_shell/shell_app.hpp"
#include "tests/doubles/update_feed/update_feed_double.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Serving = testing::UpdateFeedDouble::Serving;

// The deadline uses real time and not the manual clock, so it passes even while the update watch
// stands still.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    return condition();
}

using testing::failure_of;

// Sets up an installation of version 0.14.0 in a temporary folder and points the updater at a
// local feed double with its own signing key and certificate. The watch sleeps on a manual clock,
// so hours of waiting pass when a test advances it, while downloads and their timeouts run in real
// time.
class UpdateCycleTest : public ::testing::Test {
protected:
    UpdateCycleTest() : app_({"--hidden"}, config()) {
        // The feed's certificate is self-signed, so the updater has to be given it as an extra CA,
        // or the TLS connection would be refused.
        testing::write_file(dir_ / "ca.pem", identity_.certificate_pem);
        InstallLayout layout(dir_ / "app");
        fs::create_directories(layout.version_folder("0.14.0"));
        // Makes `current` a link to versions/0.14.0, the starting point against which tests
        // compare after an install.
        layout.switch_current("0.14.0");
        SelfUpdateOptions options;
        options.layout = layout;
        // Much shorter than the feed's 30 s stall, so a stalled download fails by timeout after 2
        // s.
        options.limits.download_timeout = 2s;
        options.extra_ca_file = dir_ / "ca.pem";
        app_.use_updater_factory(self_updater_factory(options));
        app_.manage(std::make_shared<TrayState>(framework::Image{2, 2, std::vector<std::uint8_t>(16, 0x80)},
                                                app_.tray().menu(), tray_animation_images(), TrayTimings{1ms, 1ms}));
        app_.manage(std::make_shared<UpdateState>(UpdateDaemon{}, clock_));
    }

    // Called while `app_` is being constructed, so it may use only members declared before it,
    // here `feed_` and `key_`.
    framework::AppConfig config() {
        framework::AppConfig config;
        config.updater.endpoints = {feed_.feed_url()};
        config.updater.pubkey = key_.pubkey_base64();
        config.package.version = "0.14.0";
        return config;
    }

    UpdateState& state() { return app_.state<UpdateState>(); }
    UpdateStatus status() { return testing::run_task(app_.runtime(), current_update_status(app_)); }
    // Separators appear as empty strings, so an offered update shows up as two entries: its text
    // and "".
    std::vector<std::string> menu() {
        std::vector<std::string> items;
        for (const auto& entry : app_.tray().fake_menu().entries())
            items.push_back(entry.text);
        return items;
    }
    // Returns the link's own relative target, such as versions/0.14.0, and not a resolved path.
    fs::path current() { return fs::read_symlink(dir_ / "app/current"); }
    // Starts the watch and lets it run its first attempt (15 s later).
    void first_attempt() {
        start_update_watch(app_);
        // The clock may be advanced only once the watch is asleep; earlier, the 15 s would pass
        // before its wait had begun. A second recorded sleep then shows that the first attempt has
        // ended. A failed ASSERT here leaves this helper but not the calling test.
        ASSERT_TRUE(clock_->wait_for_sleepers(1));
        clock_->advance(15s);
        ASSERT_TRUE(clock_->wait_for_sleepers(1));
        ASSERT_TRUE(eventually([&] { return clock_->sleeps().size() == 2; }));
    }
    // The watch's next attempt after its current wait.
    void next_attempt() {
        // Counted before the clock moves, so that one more entry means the attempt is over. With
        // sleeps of 15 s and 14400 s, it advances by 14400 s and waits for a third entry with the
        // watch asleep again.
        const std::size_t waits = clock_->sleeps().size();
        clock_->advance(clock_->sleeps().back());
        ASSERT_TRUE(eventually([&] { return clock_->sleeps().size() == waits + 1 && clock_->sleepers() == 1; }));
    }
    void stop() { testing::run_task(app_.runtime(), stop_update_watch(app_)); }

    // The order matters: the key is created inside `dir_`, the feed needs `identity_`, and `app_`
    // reads the feed and the key while it is built. Being last, `app_` is also destroyed first,
    // while the feed and the folder still exist.
    testing::LogCapture log_;
    testing::TempDir dir_;
    testing::SigningKey key_{dir_ / "key"};
    testing::TlsIdentity identity_ = testing::make_self_signed_identity({"localhost"}, {"127.0.0.1"});
    testing::UpdateFeedDouble feed_{{.tls = identity_, .stall = 30s}};
    std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>(1'800'000'000'000.0);
    testing::ShellApp app_;
};

TEST_F(UpdateCycleTest, ChecksAfterFifteenSecondsThenEveryFourHoursWhileNothingIsAnnounced) {
    // Announces the installed version itself, so the check succeeds but finds nothing newer.
    feed_.announce(testing::signed_release(key_, "0.14.0"));
    first_attempt();
    next_attempt();
    stop();
    // Three waits but two feed requests: the last wait of 14400 s, four hours, was recorded when
    // it began and then cut short by stop().
    EXPECT_EQ(clock_->sleeps(), (std::vector<Duration>{15s, 14400s, 14400s}));
    EXPECT_EQ(feed_.feed_requests(), 2u);
    const UpdateStatus now = status();
    EXPECT_EQ(now.ready, std::nullopt);
    EXPECT_EQ(now.error, std::nullopt);
    EXPECT_EQ(menu().size(), 0u);
}

TEST_F(UpdateCycleTest, ACompletedSignInStartsTheFirstCheckAtOnce) {
    feed_.announce(testing::signed_release(key_, "0.14.0"));
    start_update_watch(app_);
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    // Ends the first wait without moving the clock. The 15 s still appear in the list below
    // because it records the waits asked for, not the time that passed.
    state().wake.notify_one();
    ASSERT_TRUE(eventually([&] { return clock_->sleeps().size() == 2; }));
    stop();
    EXPECT_EQ(clock_->sleeps(), (std::vector<Duration>{15s, 14400s}));
    EXPECT_EQ(feed_.feed_requests(), 1u);
}

TEST_F(UpdateCycleTest, ADownloadedReleaseIsOfferedOnceAndReportedAgainWithoutAskingTheFeed) {
    feed_.announce(testing::signed_release(key_, "0.15.0"));
    first_attempt();
    EXPECT_EQ(status().ready, "0.15.0");
    EXPECT_EQ(menu(), (std::vector<std::string>{"Restart to update to 0.15.0", ""}));
    next_attempt();
    stop();
    // The second attempt finds the release already downloaded, so the request counts stay at one
    // and no second notification appears.
    EXPECT_EQ(feed_.feed_requests(), 1u);
    EXPECT_EQ(feed_.package_requests(), 1u);
    EXPECT_EQ(app_.notifications().shown().size(), 1u);
    EXPECT_EQ(status().ready, "0.15.0");
}

TEST_F(UpdateCycleTest, AFailedCheckKeepsTheReadyReleaseAndRetriesAfterHalfAnHour) {
    feed_.announce(testing::signed_release(key_, "0.14.0"));
    first_attempt();
    // Set between the two attempts, so one successful check comes before the failing one and the
    // two resulting waits can be compared: 14400 s, then 1800 s.
    feed_.answer_feed(503, "busy");
    next_attempt();
    stop();
    EXPECT_EQ(clock_->sleeps(), (std::vector<Duration>{15s, 14400s, 1800s}));
    EXPECT_EQ(status().error,
              "The update check against the release proxy failed.: The update feed answered 503 Service Unavailable.");
}

TEST_F(UpdateCycleTest, APackageThatFailsItsChecksIsNeitherKeptNorOffered) {
    const testing::SignedRelease release = testing::signed_release(key_, "0.15.0");
    // Correctly signed, but for 0.13.0. The "replayed" case announces it as 0.15.0, so it has to
    // be rejected by the version named in the signature.
    const testing::SignedRelease older = testing::signed_release(key_, "0.13.0");
    struct Case {
        std::string name;
        const testing::SignedRelease* release;
        Serving serving;
        std::optional<std::string> as_version;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"tampered", &release, Serving::tampered, std::nullopt,
         "The package signature does not verify against the update key."},
        {"replayed", &older, Serving::as_signed, "0.15.0", "The package signature names version 0.13.0, not 0.15.0."},
        {"stalled", &release, Serving::stalled, std::nullopt, "The request timed out after 2 seconds"},
    };
    // One watch serves all the cases. The first next_attempt() ends the initial 15 s wait, and the
    // later ones end the 1800 s wait that the previous failure left behind.
    start_update_watch(app_);
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed_.announce(*c.release, c.serving, c.as_version);
        next_attempt();
        EXPECT_EQ(clock_->sleeps().back(), Duration(1800s));
        EXPECT_EQ(status().error, "The update download failed.: " + c.cause);
        EXPECT_EQ(status().ready, std::nullopt);
    }
    stop();
    EXPECT_EQ(menu().size(), 0u);
    EXPECT_EQ(failure_of([&] { testing::run_task(app_.runtime(), apply_downloaded_update(app_)); }),
              "No downloaded update is ready to install.");
    // The link still names the old version, so none of the rejected packages was installed.
    EXPECT_EQ(current(), fs::path("versions/0.14.0"));
}

TEST_F(UpdateCycleTest, RestartToUpdateInstallsTheReleaseAndRestarts) {
    feed_.announce(testing::signed_release(key_, "0.15.0"));
    first_attempt();
    // The downloaded release stays ready after the watch has stopped, so it can be installed
    // without it.
    stop();
    testing::run_task(app_.runtime(), apply_downloaded_update(app_));
    EXPECT_EQ(app_.restarts(), 1);
    EXPECT_EQ(current(), fs::path("versions/0.15.0"));
    // Installing used up the ready release, so a second call finds nothing to install.
    EXPECT_EQ(failure_of([&] { testing::run_task(app_.runtime(), apply_downloaded_update(app_)); }),
              "No downloaded update is ready to install.");
}

TEST_F(UpdateCycleTest, QuitInstallsAWaitingReleaseAndExitsWithZero) {
    // With nothing downloaded, quitting just exits. The test application records the exit code and
    // carries on, so the second quit below adds another 0 to the same list.
    testing::run_task(app_.runtime(), install_update_on_quit(app_));
    EXPECT_EQ(app_.exit_codes(), std::vector<int>{0});

    feed_.announce(testing::signed_release(key_, "0.15.0"));
    first_attempt();
    stop();
    testing::run_task(app_.runtime(), install_update_on_quit(app_));
    EXPECT_EQ(app_.exit_codes(), (std::vector<int>{0, 0}));
    EXPECT_EQ(current(), fs::path("versions/0.15.0"));
    EXPECT_EQ(app_.restarts(), 0);
}

TEST_F(UpdateCycleTest, AnInstallThatFailsEmptiesReadyAndKeepsTheInstallersText) {
    // Built by hand so that the signature is valid while the content is wrong: the folder is for
    // 0.15.0 but its program reports 0.14.0. The download is therefore accepted, and the failure
    // comes when the installer runs the unpacked program.
    testing::SignedRelease release;
    release.version = "0.15.0";
    release.file_name = "zantrove-0.15.0-linux-x86_64.zip";
    release.package = testing::make_zip(testing::app_folder("0.15.0", "0.14.0"));
    // The signed text names both the version and the file, so both must match what is announced.
    release.signature = key_.sign(release.package, "version:0.15.0 file:" + release.file_name);
    feed_.announce(release);
    first_attempt();
    stop();
    const std::string installer =
        "The unpacked update does not run as version 0.15.0.: zantrove reports version "
        "0.14.0, not 0.15.0.";
    EXPECT_EQ(failure_of([&] { testing::run_task(app_.runtime(), apply_downloaded_update(app_)); }),
              "Installing the downloaded update failed.: " + installer);
    EXPECT_EQ(status().ready, std::nullopt);
    // The status keeps the installer's text alone, while the error thrown to the caller puts its
    // own sentence in front.
    EXPECT_EQ(status().error, installer);
    EXPECT_EQ(current(), fs::path("versions/0.14.0"));
    EXPECT_EQ(app_.restarts(), 0);
}

TEST_F(UpdateCycleTest, StoppingTheWatchMidDownloadKeepsNothing) {
    testing::run_task(app_.runtime(), stop_update_watch(app_));  // nothing recorded yet
    feed_.announce(testing::signed_release(key_, "0.15.0"), Serving::stalled);
    // first_attempt() would not fit here: it waits for a second sleep, which a stalled download
    // holds back.
    start_update_watch(app_);
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(15s);
    // The package request shows that the download has begun. stop() has to follow within the 2 s
    // timeout, or the download would fail by itself and leave an error in the status.
    ASSERT_TRUE(eventually([&] { return feed_.package_requests() == 1; }));
    stop();
    EXPECT_EQ(status().ready, std::nullopt);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(failure_of([&] { testing::run_task(app_.runtime(), apply_downloaded_update(app_)); }),
              "No downloaded update is ready to install.");
}

}  // namespace
}  // namespace zantrove::desktop
