/*
 * Parses version text into its five parts, writes them back as text and orders two versions.
 * Parser walks the text once with the cursor pos_, which moves on as each piece is accepted, so
 * parse has to call number, dot and identifiers in the order of the syntax. A syntax error ends
 * the parse with a DecodeError. The pre-release and build stay plain text after parsing and are
 * split at their dots when a comparison reaches them.
 */
#include "packages/base/src/semver.hpp"

#include <algorithm>
#include <vector>

#include "packages/base/src/error.hpp"

namespace zantrove {

namespace {

// Compares with the character range instead of calling std::isdigit, so the locale plays no part
// and a negative char is simply not a digit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::uint64_t number(const char* what) {
        if (at_end()) fail("unexpected end of input while parsing ", what);
        if (!is_digit(peek())) fail("unexpected character while parsing ", what);
        std::size_t start = pos_;
        std::uint64_t value = 0;
        while (!at_end() && is_digit(peek())) {
            auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Tested before multiplying, since unsigned overflow would wrap silently. At value
            // 1844674407370955161 the digit 5 still fits and gives the maximum, while 6 lowers the
            // limit to 1844674407370955160 and fails.
            if (value > (UINT64_MAX - digit) / 10) fail("value of ", what, " exceeds u64::MAX");
            value = value * 10 + digit;
            ++pos_;
        }
        // A lone "0" has length 1 and passes, "01" fails. The test follows the loop, so a number
        // that is also too large reports the overflow instead.
        if (pos_ - start > 1 && text_[start] == '0') fail("invalid leading zero in ", what);
        return value;
    }

    void dot(const char* what) {
        if (at_end()) fail("unexpected end of input while parsing ", what);
        if (peek() != '.') fail("unexpected character after ", what);
        ++pos_;
    }

    // Dot-separated identifiers, up to a "+" when one may follow.
    std::string identifiers(const char* what, bool numeric_leading_zero_allowed, bool plus_may_follow) {
        std::size_t start = pos_;
        while (true) {
            std::size_t segment = pos_;
            while (!at_end() && is_identifier_char(peek()))
                ++pos_;
            auto identifier = text_.substr(segment, pos_ - segment);
            if (identifier.empty()) {
                // "1.0.0-" and "1.0.0-a..b" end up here with an empty identifier; other stops mean
                // a character outside the allowed set.
                if (at_end() || peek() == '.' || peek() == '+') fail("empty identifier segment in ", what);
                fail("unexpected character in ", what);
            }
            if (!numeric_leading_zero_allowed && identifier.size() > 1 && identifier[0] == '0' &&
                all_digits(identifier)) {
                fail("invalid leading zero in ", what);
            }
            if (at_end() || peek() != '.') break;
            ++pos_;
        }
        // A "+" ends a pre-release and is left for parse to consume, but inside build metadata it
        // is an error: "1.0.0+a+b" fails here.
        if (!at_end() && !(plus_may_follow && peek() == '+')) fail("unexpected character in ", what);
        return std::string(text_.substr(start, pos_ - start));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Has no bounds check: callers must test at_end() first.
    char peek() const { return text_[pos_]; }
    void skip() { ++pos_; }

    [[noreturn]] static void fail(const char* a, const char* b = "", const char* c = "") {
        throw DecodeError(std::string(a) + b + c);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The parts are views into `text`, which must outlive them. Empty text gives one empty part, not
// an empty list.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Digit strings of any length by value.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : s.substr(first);
    };
    auto sa = strip(a);
    auto sb = strip(b);
    // Without leading zeros the longer number is the larger, so "10" beats "9" with no conversion
    // that could overflow. All-zero text strips to nothing and ranks lowest. At equal length,
    // character order is numeric order.
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c <=> 0;
    return std::strong_ordering::equal;
}

// `leading_zeros_count` is set for build metadata, where "1" and "01" are both legal and must not
// compare equal; parse refuses such zeros in a pre-release.
std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b, bool leading_zeros_count) {
    auto left = split(a);
    auto right = split(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        bool ln = all_digits(left[i]);
        bool rn = all_digits(right[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (ln && rn) {
            order = compare_numeric(left[i], right[i]);
            // Same value: the one with fewer leading zeros (the shorter text) is less.
            if (order == 0 && leading_zeros_count) order = left[i].size() <=> right[i].size();
        } else if (ln != rn) {
            order = ln ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = left[i].compare(right[i]) <=> 0;
        }
        if (order != 0) return order;
    }
    return left.size() <=> right.size();
}

}  // namespace

SemanticVersion SemanticVersion::parse(std::string_view text) {
    if (text.empty()) throw DecodeError("empty string, expected a semver version");
    Parser parser(text);
    SemanticVersion version;
    version.major = parser.number("major version number");
    parser.dot("major version number");
    version.minor = parser.number("minor version number");
    parser.dot("minor version number");
    version.patch = parser.number("patch version number");
    // The "-" is looked for before the "+", so a hyphen after the "+" belongs to the build
    // metadata, as in "1.0.0+a-b".
    if (!parser.at_end() && parser.peek() == '-') {
        parser.skip();
        version.pre_release = parser.identifiers("pre-release identifier", false, true);
    }
    if (!parser.at_end() && parser.peek() == '+') {
        parser.skip();
        version.build = parser.identifiers("build metadata", true, false);
    }
    if (!parser.at_end()) Parser::fail("unexpected character after patch version number");
    return version;
}

std::string SemanticVersion::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // The two suffixes treat absence in opposite ways: 1.0.0 is above 1.0.0-rc.1 but below
    // 1.0.0+1.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (!a.pre_release.empty()) {
        if (auto c = compare_identifier_lists(a.pre_release, b.pre_release, false); c != 0) return c;
    }
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (a.build.empty()) return std::strong_ordering::equal;
    return compare_identifier_lists(a.build, b.build, true);
}

}  // namespace zantrove
