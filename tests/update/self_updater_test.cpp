/*
 * Runs the self-updater from end to end against a local TLS feed double and a real folder layout.
 * The fixture installs 0.14.0, and the helpers check, download and install each build an updater
 * from the current settings_ and block until its task ends. Tests change the settings or what the
 * feed serves, then compare the exact error chain, the target of the current link and the content
 * of the versions folder. Most of them show that a refused update leaves the old installation in
 * place.
 */
#include "apps/service/src/update/self_updater.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/doubles/update_feed/update_feed_double.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Serving = testing::UpdateFeedDouble::Serving;

using testing::failure_of;

// An installation of 0.14.0 in the layout the self-updater keeps: versions/0.14.0 and current naming it.
InstallLayout installed_0_14(const fs::path& root) {
    InstallLayout layout(root);
    // Has to come before write_file, which does not create missing folders.
    fs::create_directories(layout.version_folder("0.14.0"));
    // The content is only a marker, read again later to show that an update left the old version's
    // files alone.
    testing::write_file(layout.version_folder("0.14.0") / "zantrove-desktop", "0.14.0");
    layout.switch_current("0.14.0");
    return layout;
}

class SelfUpdaterTest : public ::testing::Test {
protected:
    SelfUpdaterTest() {
        // The feed's certificate is self-signed, so the updater can accept the connection only if
        // that certificate is handed to it as an extra authority.
        testing::write_file(dir_ / "ca.pem", identity_.certificate_pem);
        settings_.feed_url = feed_.feed_url();
        settings_.pubkey = key_.pubkey_base64();
        settings_.running_version = "0.14.0";
        settings_.layout = installed_0_14(dir_ / "app");
        // Both limits stay below the 10 s for which the feed double is set to stall, so the
        // updater's timeout is what ends a stalled transfer.
        settings_.limits.feed_timeout = 5s;
        settings_.limits.download_timeout = 5s;
        settings_.extra_ca_file = dir_ / "ca.pem";
    }

    std::optional<AnnouncedRelease> check() {
        // The updater is a local that the coroutine may refer to; run_task blocks until the task
        // has ended, so it outlives the work. Building a new one per call also makes changes to
        // settings_ take effect at once.
        SelfUpdater updater(settings_);
        return testing::run_task(runtime_, updater.check());
    }
    std::vector<std::uint8_t> download(const AnnouncedRelease& release) {
        SelfUpdater updater(settings_);
        return testing::run_task(runtime_, updater.download(release));
    }
    void install(const AnnouncedRelease& release, std::vector<std::uint8_t> package) {
        SelfUpdater updater(settings_);
        testing::run_task(runtime_, updater.install(release, std::move(package)));
    }
    // The announced release, downloaded and installed; the first failure's chain, or "installed".
    std::string update_once() {
        // A run without an error comes back as "(no failure)", the text of failure_of.
        return failure_of([&] {
            const std::optional<AnnouncedRelease> release = check();
            // Turned into an error so that a case expecting a refusal can't pass when the feed
            // offered nothing at all.
            if (!release) throw Error("nothing announced");
            // The download is an argument and so finishes first; when it throws, install is not
            // called.
            install(*release, download(*release));
        });
    }
    std::vector<std::string> versions() {
        std::vector<std::string> names;
        // Names that start with a dot are listed too, so a leftover working folder would break the
        // comparisons with the expected versions.
        for (const auto& entry : fs::directory_iterator(settings_.layout->versions()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Gives the link's stored text without following it, which is why the tests expect a relative
    // path such as versions/0.14.0.
    fs::path current() { return fs::read_symlink(settings_.layout->current()); }

    // The order of these members matters: the key is made inside dir_, and the feed is built from
    // identity_. They are destroyed in reverse, so the runtime goes before the feed and the folder
    // goes last.
    testing::TempDir dir_;
    testing::SigningKey key_{dir_ / "key"};
    testing::TlsIdentity identity_ = testing::make_self_signed_identity({"localhost"}, {"127.0.0.1"});
    testing::UpdateFeedDouble feed_{{.tls = identity_, .stall = 10s}};
    SelfUpdateSettings settings_;
    Runtime runtime_{{2, 4}};
};

TEST_F(SelfUpdaterTest, InstallsANewerSignedReleaseBesideTheRunningOneAndSwitchesCurrent) {
    const testing::SignedRelease release = testing::signed_release(key_, "0.15.0");
    feed_.announce(release);

    const std::optional<AnnouncedRelease> announced = check();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->version, "0.15.0");
    EXPECT_EQ(announced->package.url, feed_.package_url(release.file_name));
    std::vector<std::uint8_t> package = download(*announced);
    // Compared byte for byte, before anything is unpacked, so a transfer error shows up here and
    // not as a failed installation.
    EXPECT_EQ(package, release.package);

    install(*announced, std::move(package));
    EXPECT_EQ(current(), fs::path("versions/0.15.0"));
    EXPECT_EQ(versions(), (std::vector<std::string>{"0.14.0", "0.15.0"}));
    // Read through current, which shows that the link resolves to the new version and not merely
    // that its text is right.
    EXPECT_EQ(testing::read_file(settings_.layout->current() / "share/notes.txt"), "Release 0.15.0\n");
    EXPECT_EQ(testing::read_file(settings_.layout->version_folder("0.14.0") / "zantrove-desktop"), "0.14.0");
}

TEST_F(SelfUpdaterTest, AFeedThatNamesNoNewerReleaseAnnouncesNothing) {
    feed_.announce(testing::signed_release(key_, "0.14.0"));
    // An equal version is not newer.
    EXPECT_FALSE(check());
    // Shows that the decision was taken from the manifest alone, without fetching the package.
    EXPECT_EQ(feed_.package_requests(), 0u);
}

TEST_F(SelfUpdaterTest, EveryPackageTheKeyDidNotSignForThisReleaseIsRefusedAndNothingIsInstalled) {
    // The second key gets its own folder, so its files can't collide with those of the first.
    testing::TempDir other_dir;
    const testing::SigningKey other(other_dir / "key");
    const testing::SignedRelease release = testing::signed_release(key_, "0.15.0");
    const testing::SignedRelease older = testing::signed_release(key_, "0.13.0");
    const MinisignPublicKey update_key = parse_minisign_public_key(key_.pubkey_base64());
    const MinisignPublicKey other_key = parse_minisign_public_key(other.pubkey_base64());
    // Leaves 1024 bytes above the genuine size, so the honest packages fit and only the oversized
    // reply hits the limit.
    settings_.limits.package_bytes = release.package.size() + 1024;
    // Shortened from 5 s because the stalled case has to wait it out in full; the expected text
    // "after 1 second" depends on it.
    settings_.limits.download_timeout = 1s;

    struct Case {
        std::string name;
        testing::SignedRelease release;
        Serving serving;
        // The version the feed claims when it differs from the package's own. In the replay case
        // the manifest says 0.15.0, which counts as newer, while the package and its signature are
        // those of 0.13.0, so the refusal has to come from the version named in the signature.
        std::optional<std::string> as_version;
        std::string failure;
    };
    // In the first two cases the bytes or the signer are wrong, in the third the signature is
    // genuine but for another version, and in the last two the download itself does not complete.
    // Exact texts make sure that each is stopped for its own reason.
    const std::vector<Case> cases = {
        {"tampered", release, Serving::tampered, std::nullopt,
         "The package signature does not verify against the update key."},
        {"another key", testing::signed_release(other, "0.15.0"), Serving::as_signed, std::nullopt,
         "The package was signed with the key " + key_id_text(other_key.key_id) + ", not with the update key " +
             key_id_text(update_key.key_id) + "."},
        {"an older release replayed", older, Serving::as_signed, "0.15.0",
         "The package signature names version 0.13.0, not 0.15.0."},
        {"oversized", release, Serving::oversized, std::nullopt,
         "Failed to read the reply from https://127.0.0.1:" + std::to_string(feed_.server().port()) +
             ": body limit exceeded"},
        {"stalled", release, Serving::stalled, std::nullopt, "The request timed out after 1 second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed_.announce(c.release, c.serving, c.as_version);
        EXPECT_EQ(update_once(), c.failure);
        // The cases share one installation, so this also confirms that the next one starts from an
        // unchanged 0.14.0.
        EXPECT_EQ(current(), fs::path("versions/0.14.0"));
        EXPECT_EQ(versions(), std::vector<std::string>{"0.14.0"});
    }
}

TEST_F(SelfUpdaterTest, AReleaseWhoseProgramsDoNotReportItsVersionIsNotSwitchedTo) {
    struct Case {
        std::string name;
        std::vector<testing::ArchiveEntry> entries;
        std::string failure;
    };
    std::vector<testing::ArchiveEntry> no_tool = testing::app_folder("0.15.0", "0.15.0");
    no_tool.erase(no_tool.begin() + 1);
    std::vector<testing::ArchiveEntry> with_link = testing::app_folder("0.15.0", "0.15.0");
    // Valid in everything but this last entry, a symbolic link whose content is its target.
    with_link.push_back({"escape", "/etc/passwd", 0120777});
    const std::string tool = (settings_.layout->versions() / ".staging-").string();
    // app_folder takes the version that zantrove-desktop reports first and the one that zantrove
    // reports second. Each of the first two cases makes just one of them wrong, so both programs
    // must be asked: "0.15.0", "0.14.0" fails on zantrove, and "0.14.1", "0.15.0" on
    // zantrove-desktop.
    const std::vector<Case> cases = {
        {"old tool", testing::app_folder("0.15.0", "0.14.0"),
         "The unpacked update does not run as version 0.15.0.: zantrove reports version 0.14.0, not 0.15.0."},
        {"old app", testing::app_folder("0.14.1", "0.15.0"),
         "The unpacked update does not run as version 0.15.0.: zantrove-desktop reports version 0.14.1, not "
         "0.15.0."},
        {"a link", with_link,
         "Could not unpack the update package.: The update package's entry escape is a link or a special file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SignedRelease release;
        release.version = "0.15.0";
        release.file_name = "zantrove-0.15.0-linux-x86_64.zip";
        release.package = testing::make_zip(c.entries);
        // Signed with the right key over these very bytes, with the announced version and file
        // name in the signed comment. The signature therefore gives no reason to refuse, and the
        // failure has to come from unpacking the package or running its programs.
        release.signature = key_.sign(release.package, "version:0.15.0 file:" + release.file_name);
        feed_.announce(release);
        EXPECT_EQ(update_once(), c.failure);
        EXPECT_EQ(current(), fs::path("versions/0.14.0"));
        EXPECT_EQ(versions(), std::vector<std::string>{"0.14.0"});
    }
}

TEST_F(SelfUpdaterTest, AFeedThatCannotBeReadFailsTheCheck) {
    feed_.answer_feed(503, "busy");
    EXPECT_EQ(failure_of([&] { check(); }), "The update feed answered 503 Service Unavailable.");
    // A 200 gets past the status check, so this failure comes from parsing the body.
    feed_.answer_feed(200, "<html>");
    EXPECT_EQ(failure_of([&] { check(); }), "expected value at line 1 column 1");
}

TEST_F(SelfUpdaterTest, WithoutAnInstallationOrInAPackageManagerBuildNothingIsInstalled) {
    const testing::SignedRelease release = testing::signed_release(key_, "0.15.0");
    feed_.announce(release);
    // Copied before the reset, because the link still has to be examined once settings_ no longer
    // knows where it is.
    const std::optional<InstallLayout> layout = settings_.layout;
    settings_.layout.reset();
    EXPECT_EQ(update_once(),
              "This zantrove does not run from a folder it can update (versions/{version} beside a current link).");
    EXPECT_EQ(fs::read_symlink(layout->current()), fs::path("versions/0.14.0"));

    settings_.enabled = false;
    // The constructor itself throws, so no request can be made. The layout is still unset here,
    // and the message shows that the disabled build is reported ahead of it.
    EXPECT_EQ(failure_of([&] { SelfUpdater updater(settings_); }),
              "Self-update is off in this build: the system's package manager updates zantrove.");
}

TEST(InstallLayout, IsFoundOnlyAroundAVersionsFolder) {
    EXPECT_EQ(InstallLayout::around("/opt/z/versions/0.14.0")->root(), fs::path("/opt/z"));
    // A trailing slash gives a path an empty last component, so taking the parent once would yield
    // the version folder and not versions; the result must be the same root anyway.
    EXPECT_EQ(InstallLayout::around("/opt/z/versions/0.14.0/")->root(), fs::path("/opt/z"));
    EXPECT_FALSE(InstallLayout::around("/usr/lib/zantrove"));
    // Refused although it lies in the same root: the folder directly above it is z, not versions.
    EXPECT_FALSE(InstallLayout::around("/opt/z/current"));
}

}  // namespace
}  // namespace zantrove
