#pragma once

#include <cstdint>
#include <string>

namespace zantrove {

// A new identifier of 32 lower-case hexadecimal digits: trace identifiers and log session identifiers.
// Every call in a process gives a different one; the sequence cannot be predicted from outside.
// Safe to call from any thread.
std::string new_log_id();

// The identifier text of two 64-bit hash values: each as 16 lower-case hexadecimal digits, `a` first.
std::string format_log_id(std::uint64_t a, std::uint64_t b);

}  // namespace zantrove
