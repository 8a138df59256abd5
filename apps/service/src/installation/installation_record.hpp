#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantrove {

// What this application has put on the machine outside its own folders: ~/.local/state/zantrove/installation.toml.
struct Installation {
    std::optional<std::filesystem::path> cli_path;     // the installed command-line tool
    std::vector<std::filesystem::path> project_paths;  // project folders with project-scope integrations, sorted
    bool claude_pings_accepted = false;                // the setup switched on Claude Code's crossSessionInbound

    friend bool operator==(const Installation&, const Installation&) = default;
};

inline constexpr const char* kInstallationFileName = "installation.toml";

// home/.local/state/zantrove/installation.toml
std::filesystem::path installation_record_path(const std::filesystem::path& home);

// The record; a missing file is the empty record. Neither creates nor vets the state folder.
Installation load_installation(const std::filesystem::path& home);
// Writes the whole record atomically (the state folder is created and vetted first).
void save_installation(const std::filesystem::path& home, const Installation& installation);
// The record as the file holds it: one line per key, `cli_path` left out when there is none.
std::string format_installation(const Installation& installation);
// The record from the file's text: any TOML document; keys other than the record's are ignored. Fails with
// DecodeError (the TOML reader's description, a key of the wrong type, or a path holding a NUL byte).
Installation parse_installation(std::string_view text);

// The recorded tool path; it must be absolute.
std::optional<std::filesystem::path> recorded_cli_path(const std::filesystem::path& home);
// Records the installed tool's path (absolute).
void record_cli_path(const std::filesystem::path& home, const std::filesystem::path& cli_path);

// The recorded project folders; each must be absolute.
std::vector<std::filesystem::path> recorded_project_paths(const std::filesystem::path& home);
// Adds an absolute project folder unless an equal one (same_path) is recorded; the list stays sorted.
void record_project_path(const std::filesystem::path& home, const std::filesystem::path& path);
// Removes every recorded folder equal to the path.
void forget_project_path(const std::filesystem::path& home, const std::filesystem::path& path);

bool read_claude_pings_accepted(const std::filesystem::path& home);
void set_claude_pings_accepted(const std::filesystem::path& home, bool accepted);

}  // namespace zantrove
