#pragma once

// The maker's update feed as the desktop sees it: the release manifest at /zantrove/updates/latest.json and the
// packages it names under /packages/. Releases are real zip archives of an application folder whose programs report
// their version, signed with a key that the test makes with Debian's minisign. The feed can also serve a release
// tampered with after signing, signed with another key, an older signed release under a newer version (a replay),
// an oversized package and a download that stalls.
//
//   SigningKey key(temp.path() / "key");
//   UpdateFeedDouble feed({.tls = identity});
//   feed.announce(signed_release(key, "0.15.0"));
//   ... settings: feed.feed_url(), key.pubkey_base64() ...

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/doubles/http_server/http_double.hpp"

namespace zantrove::testing {

inline constexpr const char* kUpdateFeedPath = "/zantrove/updates/latest.json";

// A minisign key pair made by `minisign -G` in its own folder.
class SigningKey {
public:
    explicit SigningKey(std::filesystem::path folder);

    // The update key setting: base64 of the public-key file (152 characters).
    std::string pubkey_base64() const;
    // Base64 of the .minisig file that `minisign -S` writes for these bytes with this trusted comment; `legacy`
    // signs the bytes themselves instead of their hash.
    std::string sign(std::span<const std::uint8_t> bytes, const std::string& trusted_comment,
                     bool legacy = false) const;

private:
    std::filesystem::path folder_;
};

// One entry of a zip archive: its name, its content and its Unix mode (type and permission bits).
struct ArchiveEntry {
    std::string name;
    std::string content;
    std::uint32_t mode = 0100644;
};
std::vector<std::uint8_t> make_zip(const std::vector<ArchiveEntry>& entries);

// An application folder: zantrove-desktop and the bundled tool zantrove, programs that print
// "zantrove-desktop {app_version}" and "zantrove {tool_version}" when asked for --version, and a data file.
std::vector<ArchiveEntry> app_folder(const std::string& app_version, const std::string& tool_version);

// A release as the feed serves it.
struct SignedRelease {
    std::string version;
    std::string file_name;
    std::vector<std::uint8_t> package;
    std::string signature;  // base64 of the .minisig file
};

// The application folder of `version` (app_folder(version, version) unless given) zipped as
// zantrove-{version}-linux-x86_64.zip and signed with the trusted comment "version:{version} file:{file name}".
SignedRelease signed_release(const SigningKey& key, const std::string& version);
SignedRelease signed_release(const SigningKey& key, const std::string& version,
                             const std::vector<ArchiveEntry>& folder);

class UpdateFeedDouble {
public:
    enum class Serving {
        as_signed,
        tampered,   // one byte of the package changed after signing
        oversized,  // the package with `oversized_padding` bytes after it
        stalled,    // the package server answers only after `stall`
    };
    struct Options {
        std::uint16_t port = 0;
        std::optional<TlsIdentity> tls;
        std::size_t oversized_padding = 1024 * 1024;
        std::chrono::milliseconds stall = std::chrono::seconds(30);
    };

    UpdateFeedDouble();
    explicit UpdateFeedDouble(Options options);

    std::string feed_url() const;
    std::string package_url(const std::string& file_name) const;

    // The manifest names `release` (under `as_version` when given: an older release replayed as a newer one) and
    // the package server serves it as `serving` says.
    void announce(const SignedRelease& release, Serving serving = Serving::as_signed,
                  std::optional<std::string> as_version = std::nullopt);
    // The manifest names `version` with no package for any system.
    void announce_without_package(const std::string& version);
    // The feed answers with this status and body.
    void answer_feed(std::uint16_t status, std::string body);

    std::size_t feed_requests() const;
    std::size_t package_requests() const;
    HttpDouble& server() { return server_; }

    struct Served;

private:
    Options options_;
    std::shared_ptr<Served> served_;
    HttpDouble server_;
};

}  // namespace zantrove::testing
