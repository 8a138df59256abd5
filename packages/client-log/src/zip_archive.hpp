#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zantrove {

// The MS-DOS date and time a zip entry is stamped with.
struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;

    friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// 1980-01-01 00:00:00, the earliest stamp there is.
inline constexpr DosDateTime kEarliestDosDateTime{(0 << 9) | (1 << 5) | 1, 0};

// The UTC calendar date and time of day of `time` (whole seconds, halved as the format wants); a time that the
// format cannot hold (before 1980 or after 2107) gives the earliest stamp.
DosDateTime dos_date_time(std::chrono::system_clock::time_point time);

struct ZipEntry {
    std::string name;
    std::string content;
};

// A whole zip archive, in memory: one deflated entry per given entry, in order, each with this name and stamp.
// Throws Error with the zip writer's text when the archive cannot be made.
std::string build_zip_archive(const std::vector<ZipEntry>& entries, DosDateTime stamp);

}  // namespace zantrove
