#pragma once

// The update feed's release manifest, latest.json:
//   {"version": "0.15.0", "notes": "...", "pub_date": "2026-12-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../zantrove-0.15.0-linux-x86_64.zip",
//                                   "signature": "<base64 of the package's .minisig file>"}}}

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "packages/base/src/json_value.hpp"
#include "packages/base/src/semver.hpp"

namespace zantrove {

// The feed's key for packages of this system.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct FeedPackage {
    std::string url;
    std::string signature;
};
void decode_json(const json::Value& value, FeedPackage& out);

struct UpdateFeed {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, FeedPackage> platforms;
};
void decode_json(const json::Value& value, UpdateFeed& out);

// A release the feed announces for this system.
struct AnnouncedRelease {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    FeedPackage package;
};

// The release of the feed's body when its version is strictly greater than `running`; none otherwise. Failures:
// the decoder's fault for a body that is not a manifest, "The update feed's version is not a semantic version."
// and "The update feed has no package for linux-x86_64." (for a newer release only).
std::optional<AnnouncedRelease> newer_release(std::string_view feed_body, const SemanticVersion& running);

}  // namespace zantrove
