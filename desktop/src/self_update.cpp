/*
 * Adapts the service's SelfUpdater to the framework's Updater interface. The factory turns the
 * framework's configuration into settings and builds one adapter from them. A check translates an
 * announced release into a descriptor; download and install translate the descriptor they are
 * given back into a release, so the adapter keeps no record of the last check.
 */
#include "desktop/src/self_update.hpp"

#include <memory>
#include <utility>

#include "desktop/framework/config.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

namespace {

// The inverse of the mapping in check: version, notes, date, address and signature must survive
// the round trip, since download and install work from these alone.
AnnouncedRelease release_of(const framework::UpdateDescriptor& update) {
    return AnnouncedRelease{update.version, update.notes, update.pub_date,
                            FeedPackage{update.download_url, update.signature}};
}

class PluginUpdater final : public framework::Updater {
public:
    // running_ is declared before updater_, so the version is copied out before settings is moved
    // from.
    PluginUpdater(SelfUpdateSettings settings, std::string install_mode)
        : running_(settings.running_version), install_mode_(std::move(install_mode)), updater_(std::move(settings)) {}

    boost::asio::awaitable<std::optional<framework::UpdateDescriptor>> check() override {
        std::optional<AnnouncedRelease> release = co_await updater_.check();
        // No release to offer becomes an empty optional, not an error.
        if (!release) co_return std::nullopt;
        framework::UpdateDescriptor update;
        update.version = release->version;
        update.current_version = running_;
        update.download_url = release->package.url;
        update.signature = release->package.signature;
        update.notes = release->notes;
        update.pub_date = release->pub_date;
        update.install_mode = install_mode_;
        update.raw = {{"url", release->package.url}, {"signature", release->package.signature}};
        co_return update;
    }

    boost::asio::awaitable<std::vector<std::uint8_t>> download(const framework::UpdateDescriptor& update) override {
        const AnnouncedRelease release = release_of(update);
        co_return co_await updater_.download(release);
    }

    boost::asio::awaitable<void> install(const framework::UpdateDescriptor& update,
                                         const std::vector<std::uint8_t>& package) override {
        const AnnouncedRelease release = release_of(update);
        co_await updater_.install(release, package);
    }

private:
    std::string running_;
    std::string install_mode_;
    SelfUpdater updater_;
};

}  // namespace

framework::UpdaterFactory self_updater_factory(SelfUpdateOptions options) {
    // The options are captured by value, so the factory can outlive its caller's copy and be
    // called repeatedly.
    return [options](const framework::UpdaterConfig& config,
                     const framework::PackageInfo& package) -> std::unique_ptr<framework::Updater> {
        // Both an empty list and a list of several addresses are refused here, before front() is
        // used.
        if (config.endpoints.size() != 1) throw Error("The updater needs exactly one feed address.");
        SelfUpdateSettings settings;
        settings.enabled = options.enabled;
        settings.feed_url = config.endpoints.front();
        settings.pubkey = config.pubkey;
        settings.running_version = package.version;
        settings.layout = options.layout;
        settings.limits = options.limits;
        settings.extra_ca_file = options.extra_ca_file;
        return std::make_unique<PluginUpdater>(std::move(settings), config.install_mode);
    };
}

}  // namespace zantrove::desktop
