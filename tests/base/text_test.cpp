/*
 * Exercises the UTF-8 helpers with literal byte sequences: validation, repair, trimming, UTF-16
 * counting and debug quoting. The cases cluster around malformed and truncated sequences, where a
 * decoder that trusts the lead byte would accept bad text or run past the end.
 */
#include "packages/base/src/text.hpp"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zantrove {
namespace {

TEST(Text, Utf8Validity) {
    // The last entry is U+10FFFF, the highest code point there is; the invalid list below includes
    // the one after it, F4 90 80 80.
    for (const char* valid : {"", "abc", "\xc3\xa9", "\xe3\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"}) {
        EXPECT_TRUE(is_utf8_text(valid)) << valid;
    }
    // These cover an impossible byte, truncated sequences, overlong forms, a surrogate, a value
    // above U+10FFFF and a lone continuation byte.
    for (const char* invalid :
         {"\xff", "\xc3", "a\xe3\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"}) {
        EXPECT_FALSE(is_utf8_text(invalid)) << ::testing::PrintToString(std::string(invalid));
    }
}

TEST(Text, ReplacesEachMaximalIllFormedSubpartOnce) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // A truncated but so far valid prefix becomes one U+FFFD. The surrogate yields three, because
    // ED may only be followed by 80 to 9F: A0 ends the subpart at once, then A0 and 80 are each
    // stray.
    for (const Case& c : {
             Case{"plain \xc3\xa9", "plain \xc3\xa9"},
             Case{"a\xf0\x9f\x98", "a\xEF\xBF\xBD"},                        // truncated four-byte sequence
             Case{"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead, then a stray byte
             Case{"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
             Case{"\xe3\x80x", "\xEF\xBF\xBDx"},
         }) {
        EXPECT_EQ(to_utf8_text(c.input), c.expected) << ::testing::PrintToString(std::string(c.input));
    }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* input;
        const char* trimmed;
    };
    for (const Case& c : {Case{"  x  ", "x"}, Case{"\t\r\n\v\fx", "x"}, Case{"\xe3\x80\x80ws 1\xc2\xa0", "ws 1"},
                          Case{"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is not White_Space
                          Case{"\xc2\x85x\xe2\x80\xa8", "x"}, Case{"   ", ""}, Case{"", ""}}) {
        EXPECT_EQ(trim_unicode_whitespace(c.input), c.trimmed) << c.input;
    }
    // The literal is split because a hex escape takes every hex digit after it; joined up, \x80
    // would swallow the 1.
    EXPECT_TRUE(
        contains_unicode_whitespace("ws\xe3\x80\x80"
                                    "1"));
    EXPECT_FALSE(contains_unicode_whitespace("ws-1"));
}

TEST(Text, BytesCutShortAtTheEndAreNeverReadBeyond) {
    struct Case {
        std::string_view input;
        std::string_view trimmed;
    };
    // Each input ends in a lead byte that promises more bytes than exist. Trimming must keep that
    // tail, even E3 80, which is the start of the ideographic space E3 80 80.
    for (const Case& c : {Case{" \xe7", "\xe7"}, Case{"x \xf0\x9f", "x \xf0\x9f"}, Case{"\xe3\x80", "\xe3\x80"}}) {
        // In a buffer of exactly its size, so that a read beyond the text is a sanitizer report.
        const std::vector<char> buffer(c.input.begin(), c.input.end());
        EXPECT_EQ(trim_unicode_whitespace(std::string_view(buffer.data(), buffer.size())), c.trimmed);
    }
}

TEST(Text, CountsUtf16Units) {
    EXPECT_EQ(utf16_length(""), 0u);
    // Three characters of one, two and three bytes take one UTF-16 unit each. The four-byte
    // character in the next check needs a surrogate pair, hence 2.
    EXPECT_EQ(utf16_length("a\xc3\xa9\xe3\x80\x80"), 3u);
    EXPECT_EQ(utf16_length("\xf0\x9f\x98\x80"), 2u);
}

TEST(Text, DebugQuoteEscapesLikeProgrammersDebugOutput) {
    struct Case {
        const char* input;
        const char* quoted;
    };
    for (const Case& c :
         {Case{"ws 1", R"("ws 1")"}, Case{"", R"("")"}, Case{"a\"b\\c", R"("a\"b\\c")"}, Case{"\t\r\n", R"("\t\r\n")"},
          Case{"ws\xe3\x80\x80"
               "1",
               R"("ws\u{3000}1")"},
          Case{"\x01\x7f", R"("\u{1}\u{7f}")"}, Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""}}) {
        EXPECT_EQ(debug_quote(c.input), c.quoted) << c.input;
    }
}

}  // namespace
}  // namespace zantrove
