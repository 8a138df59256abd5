#pragma once

// Small Unicode helpers for text that comes from outside (environment, files, replies).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zantrove {

bool is_utf8_text(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `pos`, or 0 with `bad` set to the length of its
// maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t& bad);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF: the caller checks).
void append_utf8(std::string& out, std::uint32_t c);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed subpart).
std::string to_utf8_text(std::string_view text);

// Decodes the character that starts at `pos` of valid UTF-8 and moves `pos` past it. Other bytes never make it read
// beyond the text: a sequence cut short by the end gives U+FFFD and moves `pos` to the end.
char32_t next_utf8_char(std::string_view text, std::size_t& pos);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing White_Space characters. The text must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// Whether any character of the (valid UTF-8) text has the White_Space property.
bool contains_unicode_whitespace(std::string_view text);

// Number of UTF-16 code units of the (valid UTF-8) text.
std::size_t utf16_length(std::string_view text);

// The text between double quotes with the escapes of programmers' debug output: \" \\ \t \r \n, and \u{hex} for
// other non-printing characters (controls, and the Unicode separators and format characters that hide text).
std::string debug_quote(std::string_view text);

// At most the first `max_characters` characters of the text with the escapes of debug_quote (no quotes around
// them), followed by "…" when the text was longer. For quoting a word from outside in a message of our own.
// Ill-formed UTF-8 counts as replacement characters.
std::string short_debug_text(std::string_view text, std::size_t max_characters);

// Where a reader found a fault in a text (JSON or TOML), appended to the fault: " at line L column C".
std::string at_line_column(std::size_t line, std::size_t column);

// Percent-decoding (of a URL path or its user information); a "%" that does not start a valid escape stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace zantrove
