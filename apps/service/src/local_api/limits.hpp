#pragma once

#include <cstdint>
#include <string_view>

namespace zantrove {

// Size limits of the local protocol with the daemon.
struct WireLimits {
    std::uint64_t frame_bytes = 0;         // the largest frame: one whole reply, or one line of a streamed reply
    std::uint64_t shared_value_bytes = 0;  // parsed, not applied by this program
};

// The committed limits document compiled into the program (two-space indentation, CR LF line ends).
std::string_view wire_limits_document();

// Reads a limits document: an object with the non-negative integers `frameBytes` and `sharedValueBytes`, each
// once; other members are ignored. Failures are DecodeError.
WireLimits parse_wire_limits(std::string_view text);

// Reads a document that is part of the build; a failure is a build defect and ends the process with the fatal
// error "committed wire limits must be valid".
WireLimits parse_committed_wire_limits(std::string_view text) noexcept;

// The process-wide limits from the committed document, parsed on the first call (concurrent first calls parse
// once) and kept for the life of the process.
const WireLimits& wire_limits();

}  // namespace zantrove
