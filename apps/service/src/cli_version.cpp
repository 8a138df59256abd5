/*
 * Finds the semantic version in a program's version output by taking its last word, so "tool
 * 1.2.3\n" gives 1.2.3. The text is first made valid UTF-8, which the character decoding relies
 * on.
 */
#include "service/cli_version.hpp"

#include <string>

#include "base/error.hpp"
#include "base/text.hpp"
#include "client_log/json_text.hpp"

namespace zantrove {

namespace {

// Decodes one character of valid UTF-8 at `at`, advancing past it.
char32_t next_char(std::string_view text, std::size_t& at) {
    auto byte = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length, and each later byte adds six bits: E2 80 83 gives 2, then
    // 0x80, then 0x2003, a Unicode space.
    int length = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? byte : length == 2 ? byte & 0x1f : length == 3 ? byte & 0x0f : byte & 0x07;
    for (int i = 1; i < length && at + i < text.size(); ++i)
        c = (c << 6) | (text[at + i] & 0x3f);
    at += length;
    return c;
}

std::string_view last_word(std::string_view text) {
    std::size_t word_start = 0, word_end = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        bool space = is_unicode_whitespace(next_char(text, at));
        if (!space && !in_word) word_start = start;
        // Moves only on non-space characters, so trailing white space stays outside the word. Text
        // without a word leaves both ends at 0, an empty view.
        if (!space) word_end = at;
        in_word = !space;
    }
    return text.substr(word_start, word_end - word_start);
}

}  // namespace

SemanticVersion parse_version_output(std::string_view text) {
    std::string valid = to_valid_utf8(text);
    // `word` points into `valid`, which must live until parsing is done.
    std::string_view word = last_word(valid);
    if (word.empty()) throw Error("The version output was empty.");
    return with_context("The reported version " + std::string(word) + " is not semver.",
                        [&] { return SemanticVersion::parse(word); });
}

}  // namespace zantrove
