#pragma once

// The self-updater of this system: reads the release manifest, downloads a newer release's package into memory and
// checks its signature, and installs a checked package beside the running release (install_package). Downloaded
// code never runs before its signature has been checked against the configured key.
//
//   SelfUpdater updater(settings);                       // throws when the settings are unusable
//   if (auto release = co_await updater.check()) {
//       auto package = co_await updater.download(*release);
//       co_await updater.install(*release, std::move(package));
//   }

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/net/http_client.hpp"
#include "apps/service/src/update/install_layout.hpp"
#include "apps/service/src/update/minisign.hpp"
#include "apps/service/src/update/update_feed.hpp"
#include "packages/base/src/semver.hpp"

namespace zantrove {

// Time and size limits of the feed request and the download; fields are a seam for tests.
struct SelfUpdateLimits {
    std::chrono::milliseconds feed_timeout = std::chrono::seconds(30);
    std::uint64_t feed_bytes = 1024 * 1024;
    std::chrono::milliseconds download_timeout = std::chrono::minutes(10);
    std::uint64_t package_bytes = 512ull * 1024 * 1024;
    // How long each unpacked program may take to report its version.
    std::chrono::steady_clock::duration version_limit = std::chrono::seconds(5);
};

struct SelfUpdateSettings {
    // False in builds made for a system package manager, which updates the program itself.
    bool enabled = true;
    std::string feed_url;
    // Base64 of the minisign public-key file.
    std::string pubkey;
    std::string running_version;
    // The installation to update; none when the program does not run from one (installing then fails).
    std::optional<InstallLayout> layout;
    SelfUpdateLimits limits;
    // Test builds: one more trusted certificate authority (PEM file).
    std::optional<std::filesystem::path> extra_ca_file;
};

class SelfUpdater {
public:
    // Failures: "Self-update is off in this build: the system's package manager updates zantrove.", "The update feed
    // address is not set.", the key's DecodeError and "The running version is not a semantic version.".
    explicit SelfUpdater(SelfUpdateSettings settings);

    // One request to the feed: the release it announces for this system when newer than the running one.
    // Failures: the transport's, "The update feed answered {status}." and the manifest's faults.
    boost::asio::awaitable<std::optional<AnnouncedRelease>> check() const;
    // Downloads the release's package (at most `package_bytes`, within `download_timeout`) and checks its signature.
    // Failures: the transport's, "The package server answered {status}.", the signature's faults.
    boost::asio::awaitable<std::vector<std::uint8_t>> download(const AnnouncedRelease& release) const;
    // Installs a package that download() gave. Fails with "This zantrove does not run from a folder it can update
    // (versions/{version} beside a current link)." when there is no installation, else as install_package.
    boost::asio::awaitable<void> install(const AnnouncedRelease& release, std::vector<std::uint8_t> package) const;

    const std::optional<InstallLayout>& layout() const { return settings_.layout; }

private:
    HttpClient client(std::chrono::milliseconds timeout, std::uint64_t body_limit) const;

    SelfUpdateSettings settings_;
    MinisignPublicKey key_;
    SemanticVersion running_;
};

}  // namespace zantrove
