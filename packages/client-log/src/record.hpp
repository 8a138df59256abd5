#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "packages/client-log/src/field_map.hpp"

namespace zantrove {

// One formatted log record: the complete JSON line with its final line feed and, for critical (level 0) records
// only, the fingerprint that the report queue uses to report each distinct failure once.
struct FormattedRecord {
    std::string line;
    std::optional<std::string> fingerprint;
};

// Levels of records.
inline constexpr std::uint8_t kCritical = 0;
inline constexpr std::uint8_t kError = 1;
inline constexpr std::uint8_t kWarn = 2;
inline constexpr std::uint8_t kInfo = 3;
inline constexpr std::uint8_t kDebug = 4;

// The line `{"t":…,"level":…,"msg":…,"scope":…,"source":…,"version":…,"session":…, extra fields…}\n` with the
// message, source and fields scrubbed and an invalid scope replaced by "app". Never fails.
FormattedRecord format_record(std::uint8_t level, std::string_view scope, std::string_view message,
                              std::string_view source, FieldMap fields, std::string_view version,
                              std::string_view session);

// The same at a given time (the system clock's now in format_record).
FormattedRecord format_record_at(std::chrono::system_clock::time_point now, std::uint8_t level, std::string_view scope,
                                 std::string_view message, std::string_view source, FieldMap fields,
                                 std::string_view version, std::string_view session);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC; a time before the epoch gives the epoch.
std::string format_timestamp(std::chrono::system_clock::time_point time);

// Whether a scope is kept: 1 to 48 bytes, an ASCII letter or digit first, then letters, digits, "-", "." or "_".
bool is_valid_scope(std::string_view scope);

// Numbers and words containing a digit collapse to "#" (runs of ASCII letters, digits, "-" and "_").
std::string normalise_message(std::string_view message);

// The error object {name, message, stack} of an error and its chain of causes.
Json render_error_chain(std::string_view name, const std::exception_ptr& error);

}  // namespace zantrove
