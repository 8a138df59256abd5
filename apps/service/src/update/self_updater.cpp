/*
 * Joins the feed, the signature check and the installer into three calls. The constructor checks
 * the settings and parses the key and the running version once, so later calls can rely on them.
 * The calls are const and remember nothing: the caller carries the release from check() to
 * download(), and both the release and the package to install().
 */
#include "apps/service/src/update/self_updater.hpp"

#include <utility>

#include "apps/service/src/update/package_install.hpp"
#include "apps/service/src/update/package_signature.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove {

namespace {

std::string user_agent(const std::string& version) {
    return "zantrove-desktop/" + version;
}

}  // namespace

SelfUpdater::SelfUpdater(SelfUpdateSettings settings) : settings_(std::move(settings)) {
    if (!settings_.enabled)
        throw Error("Self-update is off in this build: the system's package manager updates zantrove.");
    if (settings_.feed_url.empty()) throw Error("The update feed address is not set.");
    key_ = parse_minisign_public_key(settings_.pubkey);
    running_ = with_context("The running version is not a semantic version.",
                            [&] { return SemanticVersion::parse(settings_.running_version); });
}

// Each call builds its own client, since the feed and the package have very different time and
// size limits.
HttpClient SelfUpdater::client(std::chrono::milliseconds timeout, std::uint64_t body_limit) const {
    HttpClientOptions options;
    options.user_agent = user_agent(settings_.running_version);
    options.timeout = timeout;
    options.body_limit = body_limit;
    options.extra_ca_file = settings_.extra_ca_file;
    return HttpClient(std::move(options));
}

asio::awaitable<std::optional<AnnouncedRelease>> SelfUpdater::check() const {
    const HttpClient http = client(settings_.limits.feed_timeout, settings_.limits.feed_bytes);
    HttpRequest request;
    request.url = settings_.feed_url;
    request.headers = {{"Accept", "application/json"}};
    const HttpResponse reply = co_await http.send(request);
    if (!reply.success()) throw Error("The update feed answered " + status_text(reply.status) + ".");
    // Empty when the feed's version is the running one or older, which is no failure.
    co_return newer_release(reply.body(), running_);
}

// `release` is a reference that is read again after the request, so the caller must keep it alive
// until the awaitable has finished.
asio::awaitable<std::vector<std::uint8_t>> SelfUpdater::download(const AnnouncedRelease& release) const {
    const HttpClient http = client(settings_.limits.download_timeout, settings_.limits.package_bytes);
    HttpRequest request;
    request.url = release.package.url;
    const HttpResponse reply = co_await http.send(request);
    if (!reply.success()) throw Error("The package server answered " + status_text(reply.status) + ".");
    const std::string& body = reply.body();
    // Copies the text body into bytes for the signature check, so memory briefly holds the package
    // twice.
    std::vector<std::uint8_t> package(body.begin(), body.end());
    // The expected version comes from the feed and the file name from the URL; both must match the
    // signed comment. A failure throws, so the caller never receives the bytes.
    check_package_signature(package, release.package.signature, key_, release.version,
                            package_file_name(release.package.url));
    co_return package;
}

// Does not check the signature again, so `package` must be what download() returned for this same
// `release`.
asio::awaitable<void> SelfUpdater::install(const AnnouncedRelease& release, std::vector<std::uint8_t> package) const {
    if (!settings_.layout) {
        throw Error(
            "This zantrove does not run from a folder it can update (versions/{version} beside a current "
            "link).");
    }
    co_await install_package(*settings_.layout, release.version, std::move(package), settings_.limits.version_limit);
}

}  // namespace zantrove
