/*
 * Converts bytes to Base64 text and back, working on groups of three bytes and four characters
 * held in the low 24 bits of one integer. The decoder looks characters up in a table built at
 * compile time from the same alphabet the encoder indexes, so the two directions agree. A refused
 * text gives no value, not the bytes read so far.
 */
#include "packages/base/src/base64.hpp"

#include <array>

namespace zantrove {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries start at -1, so a byte outside the alphabet, '=' included, reads as negative and differs
// from the valid 0 of 'A'.
constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> reverse{};
    for (auto& entry : reverse)
        entry = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        reverse[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return reverse;
}

constexpr auto kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so size() - 2 is in range. At most two
    // '=' count as padding; a third reaches the table lookup and is refused.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t data_chars = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        // Padding places shift in zero bits, so the first byte lands in bits 16 to 23 whatever the
        // padding. "TQ==" gives 19 and 16, group 0x4D0000 and the byte 0x4D; "TR==" gives
        // 0x4D1000, whose low 16 bits are not zero, and is refused.
        for (std::size_t j = 0; j < 4; ++j) {
            if (j >= data_chars) {
                group <<= 6;
                continue;
            }
            std::int8_t sextet = kReverse[static_cast<unsigned char>(text[i + j])];
            if (sextet < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(sextet);
        }
        std::size_t byte_count = data_chars - 1;
        // Bits below the last whole byte must be zero, or two texts would decode to the same bytes.
        if (byte_count == 1 && (group & 0xFFFF) != 0) return std::nullopt;
        if (byte_count == 2 && (group & 0xFF) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (byte_count >= 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (byte_count >= 3) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

}  // namespace zantrove
