/*
 * Parses version strings and checks how the results order, compare and print, and which inputs are
 * refused. Valid inputs go through the helper v, so an unexpected parse failure there appears as
 * an exception that fails the running test. The refusal test calls the parser directly, because
 * there the exception and its exact wording are the result under test.
 */
#include "packages/base/src/semver.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

SemanticVersion v(const char* text) {
    return SemanticVersion::parse(text);
}

// Numeric identifiers compare as numbers, so beta.2 sits below beta.11, and they sort below
// alphabetic ones. A pre-release sits below its release. Build metadata, which standard precedence
// ignores, breaks the remaining ties: +1, +01 and +2 are three distinct steps.
TEST(SemanticVersion, OrdersByPrecedenceThenBuildMetadata) {
    // Each entry is strictly below the next.
    const std::vector<const char*> ascending = {
        "0.9.9",       "0.14.0-0",      "0.14.0-1",       "0.14.0-2",
        "0.14.0-10",   "0.14.0-alpha",  "0.14.0-alpha.1", "0.14.0-alpha.beta",
        "0.14.0-beta", "0.14.0-beta.2", "0.14.0-beta.11", "0.14.0-beta.11+z",
        "0.14.0-rc.1", "0.14.0",        "0.14.0+1",       "0.14.0+01",
        "0.14.0+2",    "0.14.0+10",     "0.14.0+10.a",    "0.14.0+A",
        "0.14.0+a",    "0.14.0+a.1",    "0.14.0+b",       "0.14.1-alpha",
        "0.15.0",      "1.0.0",         "2.0.0",          "10.0.0",
    };
    // Writing the bound as i + 1 < size() keeps the second index in range and avoids the unsigned
    // wrap that size() - 1 would give for an empty table.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto lower = v(ascending[i]);
        auto higher = v(ascending[i + 1]);
        EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(higher, lower) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_NE(lower, higher);
    }
    // Ordering is transitive across the whole table, not only between neighbours.
    EXPECT_LT(v("0.14.0-0"), v("0.14.0+b"));
    EXPECT_LT(v("0.14.0+a"), v("0.14.1-alpha"));
}

TEST(SemanticVersion, EqualityComparesAllFiveParts) {
    EXPECT_EQ(v("0.14.0+5b724db"), v("0.14.0+5b724db"));
    EXPECT_EQ(v("1.2.3-rc.1+build.7") <=> v("1.2.3-rc.1+build.7"), std::strong_ordering::equal);
    EXPECT_NE(v("0.14.0+abc"), v("0.14.0"));
    EXPECT_NE(v("0.14.0-beta.1"), v("0.14.0"));
    // Equal numeric value is not enough: 01 and 1 stay different, in agreement with the ordering
    // table, which puts +1 below +01.
    EXPECT_NE(v("0.14.0+01"), v("0.14.0+1"));
}

TEST(SemanticVersion, ParsesPartsAndWritesThemBack) {
    // Only the first hyphen and the plus act as separators, so both suffixes may contain further
    // hyphens. The leading zeros in 001 are accepted because they are in build metadata; a
    // pre-release of 01 is refused below.
    auto version = v("1.22.333-alpha-1.0.x+001.sha-5b724db");
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 22u);
    EXPECT_EQ(version.patch, 333u);
    EXPECT_EQ(version.pre_release, "alpha-1.0.x");
    EXPECT_EQ(version.build, "001.sha-5b724db");
    EXPECT_EQ(version.to_string(), "1.22.333-alpha-1.0.x+001.sha-5b724db");
    EXPECT_EQ(v("0.0.0").to_string(), "0.0.0");
    // This is 2^64 - 1, the largest value a part can hold. The refusal table tries the next number
    // up.
    EXPECT_EQ(v("18446744073709551615.0.0").major, UINT64_MAX);
    EXPECT_EQ(v("0.14.0+5b724db").to_string(), "0.14.0+5b724db");
}

TEST(SemanticVersion, RefusesAnythingButStrictSyntax) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "empty string, expected a semver version"},
        {"v1.2.3", "unexpected character while parsing major version number"},
        {" 1.2.3", "unexpected character while parsing major version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"1.2.3.4", "unexpected character after patch version number"},
        {"1.2.3 ", "unexpected character after patch version number"},
        {"1.2.3 (beta)", "unexpected character after patch version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-a_b", "unexpected character in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3+a+b", "unexpected character in build metadata"},
        {"1.2.3+a.", "empty identifier segment in build metadata"},
    };
    for (const auto& c : cases) {
        try {
            SemanticVersion::parse(c.text);
            // Reached only if parse returned. ADD_FAILURE does not leave the loop, so one wrongly
            // accepted input does not hide the remaining cases.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const DecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

}  // namespace
}  // namespace zantrove
