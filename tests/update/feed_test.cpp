/*
 * Checks how newer_release reads an update manifest, with 0.14.0 as the running version. Tables
 * pair a manifest body with the one-line text that outcome makes of the result, so announced
 * releases, silence and errors are compared the same way. No network is involved: the bodies are
 * passed in as strings.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/update/update_feed.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

// The version is pasted in unchecked, so a test can also build a manifest with a malformed one.
// The Windows package is present either way, which makes with_package = false a feed that serves
// another system but not this one.
std::string manifest(const std::string& version, bool with_package = true) {
    const std::string package =
        with_package ? R"("linux-x86_64": {"url": "https://downloads.test/z.zip", "signature": "c2ln"})" : "";
    // The separating comma is added only together with the Linux entry; otherwise the JSON would
    // end in a stray comma and fail for the wrong reason.
    return R"({"version": ")" + version + R"(", "notes": "Notes.", "pub_date": "2026-12-01T12:00:00Z", )" +
           R"("platforms": {"windows-x86_64": {"url": "https://downloads.test/z.exe", "signature": "x"})" +
           (with_package ? ", " : "") + package + "}}";
}

std::string outcome(const std::string& body) {
    try {
        const std::optional<AnnouncedRelease> release = newer_release(body, SemanticVersion::parse("0.14.0"));
        // An empty optional means that nothing newer is on offer, which is kept apart from a
        // thrown error.
        if (!release) return "none";
        return release->version + " " + release->package.url + " " + release->package.signature + " " +
               release->notes.value_or("-") + " " + release->pub_date.value_or("-");
    } catch (const std::exception& error) {
        return render_chain(error);
    }
}

TEST(UpdateFeed, AnnouncesOnlyAStrictlyNewerReleaseWithAPackageForThisSystem) {
    // A pre-release sorts below its own release, so 0.14.0-rc.1 is older than 0.14.0 but
    // 0.15.0-beta.1 is newer. The missing package matters only for a newer version: 0.13.9 without
    // one gives "none", while 1.0.0 without one is an error. The last row leaves out the optional
    // notes and date, shown as "-".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {manifest("0.15.0"), "0.15.0 https://downloads.test/z.zip c2ln Notes. 2026-12-01T12:00:00Z"},
        {manifest("0.15.0-beta.1"), "0.15.0-beta.1 https://downloads.test/z.zip c2ln Notes. 2026-12-01T12:00:00Z"},
        {manifest("0.14.0"), "none"},
        {manifest("0.14.0-rc.1"), "none"},
        {manifest("0.13.9"), "none"},
        {manifest("0.13.9", false), "none"},
        {manifest("1.0.0", false), "The update feed has no package for linux-x86_64."},
        {R"({"version": "0.15.0", "platforms": {"linux-x86_64": {"url": "u", "signature": "s"}}})", "0.15.0 u s - -"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(outcome(body), expected);
    }
}

TEST(UpdateFeed, RefusesABodyThatIsNoManifest) {
    // A missing field is reported at the brace that closes its object: in the second row that is
    // the 17th and last character, in the third the inner brace at column 64.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {manifest("v0.15.0"),
         "The update feed's version is not a semantic version.: unexpected character while parsing major version "
         "number"},
        {R"({"platforms": {}})", "missing field `version` at line 1 column 17"},
        {R"({"version": "0.15.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
         "missing field `signature` at line 1 column 64"},
        {"<html>", "expected value at line 1 column 1"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(outcome(body), expected);
    }
}

}  // namespace
}  // namespace zantrove
