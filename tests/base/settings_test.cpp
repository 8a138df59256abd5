/*
 * Checks the compiled-in settings and the way development variables replace them. Each loading
 * test passes a made-up environment to load_settings, then compares the result with a fresh
 * built_in_settings value, so the expectations hold whatever values were built in.
 */
#include "packages/base/src/settings.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/semver.hpp"
#include "tests/support/environment.hpp"

namespace zantrove {
namespace {

TEST(Settings, BuiltInValuesAreUsable) {
    auto built_in = built_in_settings();
    EXPECT_NO_THROW(SemanticVersion::parse(built_in.app_version));
    EXPECT_FALSE(built_in.git_commit.empty());
    // Pointers are listed rather than strings, which avoids copies and lets a failure print the
    // offending URL.
    for (const auto* url :
         {&built_in.workos_base_url, &built_in.convex_url, &built_in.update_feed_url, &built_in.report_endpoint}) {
        EXPECT_EQ(url->rfind("https://", 0), 0u) << *url;
        EXPECT_NE(url->back(), '/') << *url;
    }
    EXPECT_FALSE(built_in.workos_client_id.empty());
    EXPECT_FALSE(built_in.update_pubkey.empty());
}

TEST(Settings, TestBuildsTakeDevelopmentOverridesFromTheEnvironment) {
    // An ASSERT, not an EXPECT: with overrides disabled, the comparisons below would all fail for
    // that single reason.
    ASSERT_TRUE(dev_overrides_enabled());
    auto built_in = built_in_settings();
    auto settings = load_settings(testing::environment_of({
        {"ZANTROVE_DEV_CONVEX_URL", "http://127.0.0.1:4100"},
        {"ZANTROVE_DEV_WORKOS_BASE_URL", "http://127.0.0.1:4200/user_management"},
        {"ZANTROVE_DEV_UPDATE_FEED_URL", "http://127.0.0.1:4300/latest.json"},
        {"ZANTROVE_DEV_UPDATE_PUBKEY", "dGVzdCBrZXk="},
        {"ZANTROVE_DEV_REPORT_ENDPOINT", "http://127.0.0.1:4400"},
        {"ZANTROVE_DEV_APP_VERSION", "0.13.0"},
        {"ZANTROVE_DEV_WORKOS_CLIENT_ID", ""},  // empty counts as unset; ZANTROVE_DEV_GIT_COMMIT is unset
    }));
    EXPECT_EQ(settings.convex_url, "http://127.0.0.1:4100");
    EXPECT_EQ(settings.workos_base_url, "http://127.0.0.1:4200/user_management");
    EXPECT_EQ(settings.update_feed_url, "http://127.0.0.1:4300/latest.json");
    EXPECT_EQ(settings.update_pubkey, "dGVzdCBrZXk=");
    EXPECT_EQ(settings.report_endpoint, "http://127.0.0.1:4400");
    EXPECT_EQ(settings.app_version, "0.13.0");
    // Two ways of having no override are covered here: a variable set to the empty string and one
    // that is absent. Both must leave the built-in value in place.
    EXPECT_EQ(settings.workos_client_id, built_in.workos_client_id);
    EXPECT_EQ(settings.git_commit, built_in.git_commit);
    // The built-in values themselves never change.
    EXPECT_EQ(built_in_settings().convex_url, built_in.convex_url);
}

TEST(Settings, WithoutOverridesTheBuiltInValuesHold) {
    auto settings = load_settings(testing::environment_of({}));
    EXPECT_EQ(settings.convex_url, built_in_settings().convex_url);
    EXPECT_EQ(settings.app_version, built_in_settings().app_version);
}

}  // namespace
}  // namespace zantrove
