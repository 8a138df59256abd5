// libFuzzer target of the update feed's release manifest, latest.json: any text read as the manifest. A manifest
// reads only from text the strict JSON reader takes and reads again, unchanged, from the form the feed writes; a
// release is announced only when its version is strictly greater than the running one, and then with this system's
// package or a failure saying there is none.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/service/src/update/update_feed.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_write.hpp"
#include "packages/base/src/semver.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace zantrove;
using OrderedJson = nlohmann::ordered_json;

OrderedJson package_json(const FeedPackage& package) {
    return {{"url", package.url}, {"signature", package.signature}};
}

// The manifest as the feed writes it; an absent optional field is left out.
OrderedJson manifest_json(const UpdateFeed& feed) {
    OrderedJson out = {{"version", feed.version}};
    if (feed.notes) out["notes"] = *feed.notes;
    if (feed.pub_date) out["pub_date"] = *feed.pub_date;
    OrderedJson platforms = OrderedJson::object();
    for (const auto& [name, package] : feed.platforms)
        platforms[name] = package_json(package);
    out["platforms"] = std::move(platforms);
    return out;
}

std::optional<UpdateFeed> read_manifest(std::string_view text) {
    try {
        return json::decode_text<UpdateFeed>(text);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

bool strict_json(std::string_view text) {
    try {
        json::decode_text<json::Value>(text);
        return true;
    } catch (const DecodeError&) {
        return false;
    }
}

// newer_release's answer, or the failure it gave (which must be in the decoder's terms).
std::optional<AnnouncedRelease> announced(std::string_view text, const SemanticVersion& running,
                                          std::exception_ptr& failure) {
    failure = nullptr;
    try {
        return newer_release(text, running);
    } catch (const Error&) {
        failure = std::current_exception();
        fuzz::expect(find_in_chain<DecodeError>(failure) != nullptr, "a manifest failure is not a decode failure");
        return std::nullopt;
    }
}

void check_announcement(std::string_view text, const UpdateFeed& feed, const std::optional<SemanticVersion>& version,
                        const SemanticVersion& running) {
    std::exception_ptr failure;
    const std::optional<AnnouncedRelease> release = announced(text, running, failure);
    if (!version) {
        fuzz::expect(failure != nullptr, "a release is announced with a version that is no semantic version");
        return;
    }
    if (*version <= running) {
        fuzz::expect(!release && !failure, "a release not newer than the running one is announced or fails");
        return;
    }
    const auto package = feed.platforms.find(std::string(kUpdatePlatform));
    if (package == feed.platforms.end()) {
        fuzz::expect(failure != nullptr, "a newer release without this system's package is not a failure");
        return;
    }
    fuzz::expect(release.has_value(), "a newer release with this system's package is not announced");
    fuzz::expect(release->version == feed.version && release->notes == feed.notes &&
                     release->pub_date == feed.pub_date &&
                     package_json(release->package) == package_json(package->second),
                 "a release is announced otherwise than the manifest says");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::input_text(data, size);
    const std::optional<UpdateFeed> feed = read_manifest(text);
    const SemanticVersion lowest = SemanticVersion::parse("0.0.0-0");
    if (!feed) {
        std::exception_ptr failure;
        fuzz::expect(!announced(text, lowest, failure) && failure, "a release is announced from no manifest");
        return 0;
    }
    fuzz::expect(strict_json(text), "a manifest reads from text that the strict JSON reader refuses");

    const OrderedJson written = manifest_json(*feed);
    const std::optional<UpdateFeed> again = read_manifest(json::write_compact(written));
    fuzz::expect(again && manifest_json(*again) == written, "a manifest written back reads changed");

    std::optional<SemanticVersion> version;
    try {
        version = SemanticVersion::parse(feed->version);
        fuzz::expect(version->to_string() == feed->version, "a version is written otherwise than it was read");
    } catch (const DecodeError&) {
    }
    check_announcement(text, *feed, version, lowest);
    if (version) check_announcement(text, *feed, version, *version);
    return 0;
}
