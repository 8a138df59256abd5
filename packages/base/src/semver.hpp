#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace zantrove {

// A semantic version (SemVer 2.0.0): major.minor.patch, an optional pre-release after "-" and optional build
// metadata after "+". Both are kept as their dot-separated text; empty means absent.
//
// Order: major, minor and patch numerically; then the pre-release by SemVer precedence (none is greater than any;
// identifiers pairwise, numeric ones by value and below alphanumeric ones, alphanumeric ones in ASCII order, a
// shorter list that is a prefix of the longer is less); then, as the last tie-break, the build metadata (none is
// less than any; identifiers pairwise, all-digit ones by value with the one with fewer leading zeros less on equal
// value, below the others, the others in ASCII order, the shorter prefix less). Equality compares all five parts,
// so two versions are equal exactly when their texts are.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    // Strict SemVer 2.0.0 syntax: no leading "v", no white space, no leading zeros in the three numbers or in
    // numeric pre-release identifiers, no empty identifiers, identifiers of [0-9A-Za-z-] only. Failures are
    // DecodeError with texts such as "invalid leading zero in minor version number" (never quoting the text).
    static SemanticVersion parse(std::string_view text);

    std::string to_string() const;

    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
};

}  // namespace zantrove
