#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zantrove {

// Our records are small: a file beyond this is not one of them.
inline constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

// The text of a record file, or none when nothing exists at the path. Anything but a regular file of at most
// kMaxRecordBytes holding UTF-8 text is a read failure (IoError): a FIFO or a device at the path never blocks the
// reader or grows without end.
std::optional<std::string> read_record_file(const std::filesystem::path& path);

}  // namespace zantrove
