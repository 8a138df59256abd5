/*
 * Decodes, checks, escapes and trims text held as UTF-8 bytes. Two kinds of scan sit side by side:
 * next_utf8_char() decodes on trust and drives the whitespace, UTF-16 and debug-quoting functions,
 * while utf8_sequence_length() validates and drives is_utf8_text() and to_utf8_text(). Text of
 * unknown origin therefore has to pass through to_utf8_text() before the decoding functions, as
 * short_debug_text() does. No state is kept between calls; positions are byte offsets that the
 * scanners advance.
 */
#include "packages/base/src/text.hpp"

#include <cstdint>

namespace zantrove {

namespace {

// Decodes the character that ends just before `end` of valid UTF-8 and moves `end` to its start.
char32_t previous_char(std::string_view text, std::size_t& end) {
    // `end` must be greater than 0, or the subtraction wraps round; the end > begin loop in
    // trim_unicode_whitespace() ensures it.
    std::size_t start = end - 1;
    // Continuation bytes have the form 10xxxxxx, so stepping back over them lands on the lead
    // byte: from the 83 of E2 80 83 it passes 80 and stops at E2.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    std::size_t pos = start;
    char32_t c = next_utf8_char(text, pos);
    end = start;
    return c;
}

// Roughly what programmers' debug output leaves unescaped: no controls, no format characters, no separators
// other than the plain blank, no private-use characters.
bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    // The plain blank needs its exemption because is_unicode_whitespace() accepts U+0020 too.
    if (c != ' ' && is_unicode_whitespace(c)) return false;
    if (c == 0xAD || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x180E || c == 0xFEFF) return false;
    if ((c >= 0x0600 && c <= 0x0605) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB)) {
        return false;
    }
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
    return true;
}

}  // namespace

char32_t next_utf8_char(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // The lead byte alone decides the length: C3 gives 1, E2 gives 2, F0 gives 3. Nothing is
    // validated, so a stray continuation byte is taken for the lead of a two-byte sequence.
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // `pos` must lie inside the text. The difference counts the lead as well, so two bytes left
    // with `extra` 2 is a sequence cut short.
    if (text.size() - pos <= extra) {
        pos = text.size();
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes.
    // E2 82 AC starts with 0x2, grows to 0x82 and ends as 0x20AC.
    char32_t c = lead & (0x3F >> extra);
    for (std::size_t i = 1; i <= extra; ++i)
        c = (c << 6) | (byte(pos + i) & 0x3F);
    pos += extra + 1;
    return c;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The ranges pick the shortest form: 0x20AC becomes E2 82 AC. Surrogates are not filtered: 0xD800
// would give ED A0 80, which is_utf8_text() refuses, so callers must keep them out.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(pos);
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    // The allowed range of the first continuation byte; some leads narrow it below, and later
    // bytes take the full 80..BF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only encode values below 0x80 in overlong form, so two-byte leads start at
    // C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (pos + k >= text.size()) {
            // The lead and k - 1 continuation bytes were good, so the ill-formed part is k bytes
            // long: E2 82 at the end of the text gives 2.
            bad = k;
            return 0;
        }
        const unsigned char c = byte(pos + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            // The offending byte is not counted, because it may start a character of its own: in
            // E2 82 41 `bad` is 2 and the 41 is read again as "A".
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

bool is_utf8_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad;
        const std::size_t length = utf8_sequence_length(text, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string to_utf8_text(std::string_view text) {
    if (is_utf8_text(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad;
        const std::size_t length = utf8_sequence_length(text, i, bad);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // `bad` is at least 1, so the loop advances on every ill-formed byte sequence.
            i += bad;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decoding moves a copy, so the first character that is not whitespace stays in the
        // result.
        std::size_t pos = begin;
        if (!is_unicode_whitespace(next_utf8_char(text, pos))) break;
        begin = pos;
    }
    std::size_t end = text.size();
    // Stopping at `begin` makes text of nothing but whitespace come out empty. The result is a
    // view into the caller's bytes and must not outlive them.
    while (end > begin) {
        std::size_t pos = end;
        if (!is_unicode_whitespace(previous_char(text, pos))) break;
        end = pos;
    }
    return text.substr(begin, end - begin);
}

bool contains_unicode_whitespace(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_unicode_whitespace(next_utf8_char(text, pos))) return true;
    }
    return false;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();)
        units += next_utf8_char(text, pos) >= 0x10000 ? 2 : 1;
    return units;
}

std::string at_line_column(std::size_t line, std::size_t column) {
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// The escapes of debug_quote for the (valid UTF-8) text, appended to `out`.
void append_debug_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        char32_t c = next_utf8_char(text, pos);
        switch (c) {
            case '"':
                out += "\\\"";
                // Inside the switch, `continue` goes on with the for loop and so skips the
                // printable() test below.
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            default:
                break;
        }
        if (printable(c)) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        std::string hex;
        for (char32_t v = c; v != 0 || hex.empty(); v >>= 4)
            hex.insert(hex.begin(), kHex[v & 0xF]);
        out += "\\u{" + hex + "}";
    }
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    append_debug_escaped(out, text);
    out += '"';
    return out;
}

std::string short_debug_text(std::string_view text, std::size_t max_characters) {
    // Cleaning comes first because the decoding and escaping below expect valid UTF-8. `kept`
    // points into this local string.
    std::string valid = to_utf8_text(text);
    std::string_view kept = valid;
    std::size_t pos = 0;
    // Characters are counted before escaping, so the output can be longer than the limit: a,
    // newline, b with a limit of 2 keeps the first two and shows them as a\n… in three characters
    // plus the ellipsis.
    for (std::size_t count = 0; pos < kept.size() && count < max_characters; ++count)
        next_utf8_char(kept, pos);
    bool cut = pos < kept.size();
    std::string out;
    append_debug_escaped(out, kept.substr(0, pos));
    if (cut) out += "\u2026";
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test must precede the two digit reads; a "%4" at the end is copied as it is.
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded output is not scanned again, so "%2541"
        // becomes "%41", and the result need not be valid UTF-8.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace zantrove
