/*
 * Turns the feed's JSON into at most one release. The decode_json overloads map the manifest's
 * fields onto the structs, and newer_release compares versions before it looks for this system's
 * package.
 */
#include "apps/service/src/update/update_feed.hpp"

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"

namespace zantrove {

void decode_json(const json::Value& value, FeedPackage& out) {
    json::read_record(value, "FeedPackage", {json::field("url", out.url), json::field("signature", out.signature)});
}

void decode_json(const json::Value& value, UpdateFeed& out) {
    json::read_record(value, "UpdateFeed",
                      {json::field("version", out.version), json::field("notes", out.notes),
                       json::field("pub_date", out.pub_date), json::field("platforms", out.platforms)});
}

std::optional<AnnouncedRelease> newer_release(std::string_view feed_body, const SemanticVersion& running) {
    UpdateFeed feed = json::decode_text<UpdateFeed>(feed_body);
    const SemanticVersion version = with_context("The update feed's version is not a semantic version.",
                                                 [&] { return SemanticVersion::parse(feed.version); });
    // With 0.15.0 running, a feed at 0.15.0 or 0.14.0 ends here. Returning before the platform
    // lookup means a feed without our package is a fault only when it announces something newer.
    if (version <= running) return std::nullopt;
    auto package = feed.platforms.find(std::string(kUpdatePlatform));
    if (package == feed.platforms.end())
        throw DecodeError("The update feed has no package for " + std::string(kUpdatePlatform) + ".");
    // `feed` is local and no longer needed, so its parts are moved out.
    return AnnouncedRelease{std::move(feed.version), std::move(feed.notes), std::move(feed.pub_date),
                            std::move(package->second)};
}

}  // namespace zantrove
