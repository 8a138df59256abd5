/*
 * Writes text as a quoted TOML string. The whole text is checked before the first byte is
 * appended, which is why a refused text leaves `out` untouched; after that it is escaped byte by
 * byte.
 */
#include "packages/base/src/toml_write.hpp"

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove {

void append_toml_string(std::string& out, std::string_view text, std::string_view subject) {
    if (!is_utf8_text(text)) throw DecodeError(std::string(subject) + " is not valid UTF-8");
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test;
        // the unsigned copy lets them through raw.
        auto byte = static_cast<unsigned char>(c);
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
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace zantrove
