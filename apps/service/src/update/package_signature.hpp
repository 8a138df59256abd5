#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "apps/service/src/update/minisign.hpp"

namespace zantrove {

// Checks a downloaded package against the feed's signature (base64 of the package's .minisig file): made by the
// update key over exactly these bytes, and its signed trusted comment names this release and this file
// ("version:0.15.0 file:zantrove-0.15.0-linux-x86_64.zip", fields apart by blanks or tabs), so that a validly signed
// package of another release cannot be passed off as this one. Failures: DecodeError for a signature that is not
// one, SignatureError for one that does not hold.
void check_package_signature(std::span<const std::uint8_t> package, std::string_view signature_base64,
                             const MinisignPublicKey& key, std::string_view version, std::string_view file_name);

// The file name a package URL ends in (its path's last segment, without query or fragment).
std::string package_file_name(std::string_view url);

}  // namespace zantrove
