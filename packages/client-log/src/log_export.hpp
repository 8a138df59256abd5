#pragma once

// Log export: the logs of every process kind of the system in one zip archive at a place the user chose. Each file
// of the export list becomes one entry, its rotated generations merged in, oldest lines first; every line is
// scrubbed as log records are, so raw output (daemon.stderr.log) leaves no secret in the archive either.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packages/client-log/src/lib.hpp"

namespace zantrove {

inline constexpr std::string_view kLogsExported = "Logs exported.";

// "{:04}-{:02}-{:02}T{:02}-{:02}-{:02}Z": the UTC date and time of day in whole seconds; a time before the Unix
// epoch counts as the epoch.
std::string file_timestamp(std::chrono::system_clock::time_point time);

// "{app}-logs-{file_timestamp(now)}.zip", or ".jsonl" when the export list holds fewer than two names. Without a
// logger: "app-logs-{...}.jsonl".
std::string default_export_file_name(const Logger* logger,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The same for the process's logger.
std::string default_export_file_name();

// Writes the export of `names` from the log folder to `destination` and answers the names of the entries written.
// Each name's content is its generation 2, generation 1 and current file, in that order, cut into lines without
// the empty ones; the own file's content starts with the start record line and holds it only there. A name none
// of whose files exists is left out (the own file never is). Any read failure ends the export before the
// destination is touched. One name: its content as plain text; more: a zip archive with one deflated entry per
// name. The destination is replaced whole (a temporary file beside it is renamed over it), so a failed export
// never leaves a half-written file. Throws IoError.
std::vector<std::string> write_export(const std::filesystem::path& log_folder, const std::vector<std::string>& names,
                                      std::string_view own_file_name, std::string_view start_line,
                                      const std::filesystem::path& destination);

// The export of this logger's export list (its own file alone when the list is empty) to `destination`, then the
// record "Logs exported." with the field `count` in its own log. Fails with "This platform has no log directory."
// without a log folder, else with write_export's failure. Blocking.
std::vector<std::string> export_log_files(Logger& logger, const std::filesystem::path& destination);
// The same with the process's logger; "The log is not open." before the logging set-up.
std::vector<std::string> export_log_files(const std::filesystem::path& destination);

}  // namespace zantrove
