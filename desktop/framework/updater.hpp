#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace zantrove::framework {

// The self-update plug-in's settings, from the compiled-in configuration.
struct UpdaterConfig {
    std::vector<std::string> endpoints;  // release manifest addresses
    std::string pubkey;                  // base64 of the minisign public-key file
    std::string install_mode = "passive";
};

// A release that the feed announced as newer than the running application.
struct UpdateDescriptor {
    std::string version;
    std::string current_version;
    std::string download_url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string install_mode;
    nlohmann::json raw;  // the feed's whole entry
};

// The self-update plug-in's contract. Each operation runs on the async runtime; failures throw zantrove::Error.
class Updater {
public:
    virtual ~Updater() = default;

    // One request to the feed: nothing, or the release that is newer than the running application.
    virtual boost::asio::awaitable<std::optional<UpdateDescriptor>> check() = 0;
    // Fetches the release's package and verifies its signature against the configured key (a bad signature fails).
    virtual boost::asio::awaitable<std::vector<std::uint8_t>> download(const UpdateDescriptor& update) = 0;
    // Hands the verified package to the installer. Returns when the installation is done; the caller restarts.
    virtual boost::asio::awaitable<void> install(const UpdateDescriptor& update,
                                                 const std::vector<std::uint8_t>& package) = 0;
};

struct PackageInfo;

// Builds an updater from the plug-in settings and the running application's package information; throws
// zantrove::Error when the settings are unusable.
using UpdaterFactory = std::function<std::unique_ptr<Updater>(const UpdaterConfig&, const PackageInfo&)>;

}  // namespace zantrove::framework
