#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zantrove::setup {

// The agents' own files are edited while the agents may rewrite them (Claude Code rewrites ~/.claude.json often
// while it runs). Every edit reads a version of the file, computes the new text from it, and replaces the file only
// if, just before the replacement, the file is still that version (same size, modification time and content);
// otherwise the edit is made again from the new content, so that a change made meanwhile is never lost.

// A file as it was read: its text (none when it did not exist) and its size and modification time before reading.
struct FileVersion {
    std::filesystem::path path;
    std::optional<std::string> content;
    std::optional<std::uintmax_t> size;
    std::optional<std::filesystem::file_time_type> modified;

    // Whether the file is still this version.
    bool is_current() const;
};

// Reads a file's version; `read` reads the content (none when there is no file) and fails with its own messages.
FileVersion read_file_version(const std::filesystem::path& path,
                              const std::function<std::optional<std::string>(const std::filesystem::path&)>& read);

// The whole file as UTF-8 text, none when it does not exist; other failures (text that is not UTF-8 included)
// throw IoError.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// read_text_file for the agents' configuration files: failures (text that is not UTF-8 included) are
// "Failed to read setup file {}." with the I/O error as cause.
std::optional<std::string> read_setup_file(const std::filesystem::path& path);

// How often an edit is made again because the file changed under it, before the edit fails with
// "{} kept changing while zantrove was editing it; try again in a moment."
inline constexpr int kSetupEditAttempts = 5;

// Writes the text with write_setup_file (through links, keeping the file's mode) unless the file is no longer
// `version` just before the replacement; answers whether it wrote.
bool replace_if_current(const FileVersion& version, std::string_view text);

// Deletes the file unless it is no longer `version`; a file already gone counts as deleted. Answers false when the
// file changed; other failures throw IoError.
bool remove_if_current(const FileVersion& version);

// Runs `attempt` until it answers true (it answers false when the file changed under it), at most
// kSetupEditAttempts times; then fails with the "kept changing" message naming the path.
void repeat_while_changing(const std::filesystem::path& path, const std::function<bool()>& attempt);

}  // namespace zantrove::setup
