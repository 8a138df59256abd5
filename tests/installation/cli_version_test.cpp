/*
 * Checks parse_version_output on plain strings, without starting a process. One table holds
 * outputs whose last word is a version, the other holds outputs that must be refused, with the
 * full text of the error.
 */
#include "apps/service/src/installation/cli_version.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "tests/support/failure.hpp"

namespace zantrove {
namespace {

using testing::failure_of;

TEST(ParseVersionOutput, TakesTheLastWordAsTheVersion) {
    struct Case {
        std::string output;
        std::string version;
    };
    // Words are split at Unicode white space too, and a trailing \r\n is dropped. The no-break
    // space literal is cut in two because the 0 that follows would otherwise be read as part of
    // the hex escape.
    for (const Case& c : std::vector<Case>{
             {"zantrove 0.14.0\n", "0.14.0"},
             {"0.14.0", "0.14.0"},
             {"zantrove 0.14.0+5b724db\n", "0.14.0+5b724db"},
             {"zantrove\n  0.15.0-beta.1 \r\n", "0.15.0-beta.1"},
             {"zantrove\xc2\xa0"
              "0.14.0\xe3\x80\x80",
              "0.14.0"},                   // no-break space, ideographic space
             {"\xff\xfe 1.2.3", "1.2.3"},  // what precedes the word does not matter
         }) {
        EXPECT_EQ(parse_version_output(c.output).to_string(), c.version) << c.output;
    }
}

TEST(ParseVersionOutput, RefusesOutputWithoutAVersionAsItsLastWord) {
    struct Case {
        std::string output;
        std::string message;
    };
    // In the last case the word is cut after 64 characters, counted before escaping: escape, [, 2,
    // J and bell make 5, and 59 of the 100 letters follow before the ellipsis.
    for (const Case& c : std::vector<Case>{
             {"", "The version output was empty."},
             {" \n \n\t", "The version output was empty."},
             {"zantrove v0.14.0\n",
              "The reported version v0.14.0 is not semver.: unexpected character while parsing major version number"},
             {"1.2.3 (x)",
              "The reported version (x) is not semver.: unexpected character while parsing major version number"},
             {"zantrove 0.14",
              "The reported version 0.14 is not semver.: unexpected end of input while parsing minor "
              "version number"},
             // A hostile word is shown short and escaped.
             {"zantrove \x1b[2J\x07" + std::string(100, 'a'),
              "The reported version \\u{1b}[2J\\u{7}" + std::string(59, 'a') +
                  "\u2026 is not semver.: unexpected character while parsing major version number"},
         }) {
        EXPECT_EQ(failure_of([&] { parse_version_output(c.output); }), c.message) << c.output;
    }
}

}  // namespace
}  // namespace zantrove
