/*
 * Turns JSON values into compact text, appended to a string the caller owns. append_json() walks a
 * value recursively by its type and hands string values and object keys to append_json_string(),
 * which also repairs ill-formed UTF-8, so what is appended is valid UTF-8 whatever the strings
 * hold. The two character functions stand apart from this and measure text without decoding it.
 */
#include "packages/client-log/src/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "packages/base/src/text.hpp"

namespace zantrove {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Each character has exactly one byte that is not of the form 10xxxxxx, its first: C3 A9
        // counts once.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    }
    return count;
}

std::size_t byte_length_of_chars(std::string_view text, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            // This is the start of the character after the wanted ones, so the cut never splits a
            // sequence. For "aéb" and 2 the bytes at 0 and 1 are counted, the one at 2 is skipped,
            // and 3 is returned. Shorter text gives its full length.
            if (seen == chars) return i;
            ++seen;
        }
    }
    return text.size();
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Printable ASCII other than the quote and the backslash goes in as it stands, a run at a time.
    const auto is_plain = [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; };
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run_end = i;
        while (run_end < text.size() && is_plain(static_cast<unsigned char>(text[run_end])))
            ++run_end;
        out.append(text.substr(i, run_end - i));
        i = run_end;
        // A run can reach the end of the text, and then there is no byte left to read below.
        if (i == text.size()) break;

        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t bad;
            const std::size_t length = utf8_sequence_length(text, i, bad);
            if (length == 0) {
                out += kReplacement;
                i += bad;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            // `i` has already moved past the sequence or its ill-formed part, so the increment at
            // the loop's end must be skipped.
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xf]);
        }
        ++i;
    }
    out.push_back('"');
}

void append_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        // A discarded value marks a failed parse in the JSON library; null keeps the surrounding
        // text valid JSON.
        case Json::value_t::discarded:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            // Unsigned values have their own case because those above the int64_t maximum would
            // turn negative in the signed one.
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            // JSON has no notation for infinities and NaN.
            if (!std::isfinite(number)) {
                out += "null";
                break;
            }
            char buffer[64];
            // Without a format argument to_chars() gives the shortest text that reads back as the
            // same double, regardless of locale. That is far shorter than the buffer, so the
            // result's error code is not consulted.
            const auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
            const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
            const std::size_t exponent = text.find('e');
            if (exponent == std::string_view::npos) {
                out += text;
                // Keep it a float when read back: 1.0 stays "1.0", not "1".
                if (text.find('.') == std::string_view::npos) out += ".0";
                break;
            }
            // to_chars writes printf's exponent ("1e+16", "1e-07"); the shortest form has no plus sign and no
            // leading zeros ("1e16", "1e-7").
            out += text.substr(0, exponent + 1);
            std::string_view digits = text.substr(exponent + 1);
            if (digits.front() == '-') out.push_back('-');
            if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
            // The size test keeps the last digit even if it is a zero.
            while (digits.size() > 1 && digits.front() == '0')
                digits.remove_prefix(1);
            out += digits;
            break;
        }
        case Json::value_t::string:
            append_json_string(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::binary:
            // JSON has no binary type, so the bytes are dropped and the member or element stays as
            // null.
            out += "null";
            break;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                // The call depth follows the nesting depth of the value.
                append_json(out, element);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            // Json is the ordered variant, so members come out in insertion order.
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, key);
                out.push_back(':');
                append_json(out, member);
            }
            out.push_back('}');
            break;
        }
    }
}

std::string json_text(const Json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

}  // namespace zantrove
