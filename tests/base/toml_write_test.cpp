/*
 * Checks that text is appended to a buffer as a quoted TOML string, and that toml++ reads the same
 * text back from it.
 */
#include "packages/base/src/toml_write.hpp"

#include <toml++/toml.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

TEST(TomlWrite, EscapesWhatABasicStringCannotHoldRaw) {
    struct Case {
        std::string text;
        const char* written;
    };
    // The explicit length 3 keeps the leading NUL, which would otherwise end the string at once.
    for (const Case& c :
         {Case{"plain", R"("plain")"}, Case{"a\"b\\c", R"("a\"b\\c")"}, Case{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
          Case{std::string("\0\x1f\x7f", 3), R"("\u0000\u001F\u007F")"},
          Case{"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""}}) {
        std::string out = "k = ";
        append_toml_string(out, c.text, "a value");
        EXPECT_EQ(out, std::string("k = ") + c.written);
        EXPECT_EQ(toml::parse(out)["k"].value<std::string>(), c.text) << out;
    }
}

TEST(TomlWrite, RefusesTextThatIsNotUtf8AndWritesNothing) {
    std::string out = "k = ";
    try {
        append_toml_string(out, "a\xff", "path");
        FAIL() << "no error";
    } catch (const DecodeError& error) {
        EXPECT_STREQ(error.what(), "path is not valid UTF-8");
    }
    // Not even the opening quote may be left behind, so a caller that catches the error still
    // holds its earlier output unchanged.
    EXPECT_EQ(out, "k = ");
}

}  // namespace
}  // namespace zantrove
