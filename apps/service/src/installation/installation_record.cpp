/*
 * Keeps a home's installation record, a small TOML file in the state folder, and turns it into an
 * Installation and back. Plain reads load and parse the file without taking the record's lock. The
 * functions that alter one field go through change_installation, which makes sure of the folder
 * and then hands a lock path, a loader and a saver to change_locked_record, so a change works on
 * the whole record and leaves the other fields as loaded. Parsing checks types and NUL bytes only;
 * whether a path is absolute is checked by the recorded_ and record_ functions.
 */
#include "apps/service/src/installation/installation_record.hpp"

#include <algorithm>

#include <toml++/toml.h>

#include "apps/service/src/records/locked_record.hpp"
#include "apps/service/src/records/record_file.hpp"
#include "apps/service/src/records/toml_types.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/toml_write.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordLockName = "installation.lock";

fs::path record_folder(const fs::path& home) {
    return Paths::for_home(home).state();
}

// Looks at the first byte only: "/opt/x" passes, while "~/x", "bin/x" and the empty path do not.
bool is_absolute(const fs::path& path) {
    return !path.empty() && path.native().front() == '/';
}

// For a list the node passed in may be one element, so the position in the message is that of the
// bad element and not of the whole array.
[[noreturn]] void wrong_type(const toml::node& node, std::string_view key, std::string_view expected) {
    throw DecodeError("invalid type: " + std::string(toml_type_name(node.type())) + ", expected " +
                      std::string(expected) + " for key `" + std::string(key) + "`" + toml_position(node.source()));
}

// A path from the record. A NUL byte would cut it short at the first system call, so that it named another file.
fs::path read_path(const toml::node& node, std::string_view key) {
    // as_string() gives a null pointer for a node of another type, so callers must have checked
    // is_string() first.
    const std::string& text = node.as_string()->get();
    if (text.find('\0') != std::string::npos) {
        throw DecodeError("invalid value: string with a NUL byte, expected a path for key `" + std::string(key) + "`" +
                          toml_position(node.source()));
    }
    return fs::path(text);
}

// The record under its lock file.
LockedRecord<Installation> locked_installation(const fs::path& home) {
    LockedRecord<Installation> record;
    record.lock_path = record_folder(home) / kRecordLockName;
    record.lock_failure = "Failed to lock the zantrove installation record " + record.lock_path.string() + ".";
    // Both callbacks hold their own copy of the home path, because they are called after this
    // function has returned and its reference parameter may be gone.
    record.read = [home] { return load_installation(home); };
    record.write = [home](const Installation& installation) { save_installation(home, installation); };
    return record;
}

// Runs one read-change-write of the record under the record's lock, in a state folder made sure of first.
template <typename Change>
void change_installation(const fs::path& home, Change&& change) {
    // The lock file lives in this folder, so the folder has to exist before the lock can be taken.
    ensure_private_dir(record_folder(home));
    change_locked_record(locked_installation(home), std::forward<Change>(change));
}

}  // namespace

fs::path installation_record_path(const fs::path& home) {
    return record_folder(home) / kInstallationFileName;
}

Installation load_installation(const fs::path& home) {
    fs::path file = installation_record_path(home);
    std::optional<std::string> text =
        with_context("Failed to read " + file.string() + ".", [&] { return read_record_file(file); });
    // No file means a fresh Installation: no tool path, no projects, pings not accepted. An
    // unreadable file is a fault instead, so it is never mistaken for an empty record.
    if (!text) return {};
    return with_context("Failed to parse zantrove installation record " + file.string() + ".",
                        [&] { return parse_installation(*text); });
}

Installation parse_installation(std::string_view text) {
    toml::table table;
    try {
        // The library's own exception is turned into DecodeError, the same type that wrong keys
        // raise, so callers have one kind of fault to handle for bad content.
        table = toml::parse(text);
    } catch (const toml::parse_error& error) {
        throw DecodeError(std::string(error.description()) + toml_position(error.source()));
    }
    Installation installation;
    // An absent key leaves the field at its default, here and for the two keys below, so a record
    // with only some of the keys still loads.
    if (const toml::node* node = table.get("cli_path")) {
        if (!node->is_string()) wrong_type(*node, "cli_path", "a string");
        installation.cli_path = read_path(*node, "cli_path");
    }
    if (const toml::node* node = table.get("project_paths")) {
        if (!node->is_array()) wrong_type(*node, "project_paths", "an array of strings");
        // Elements keep the file's order, and duplicates stay. Nothing is sorted here, so code
        // that needs sorted paths cannot rely on a loaded list.
        for (const toml::node& element : *node->as_array()) {
            if (!element.is_string()) wrong_type(element, "project_paths", "a string");
            installation.project_paths.push_back(read_path(element, "project_paths"));
        }
    }
    if (const toml::node* node = table.get("claude_pings_accepted")) {
        if (!node->is_boolean()) wrong_type(*node, "claude_pings_accepted", "a boolean");
        installation.claude_pings_accepted = node->as_boolean()->get();
    }
    return installation;
}

// The empty record gives two lines, `project_paths = []` and `claude_pings_accepted = false`. Both
// keys are written even at their defaults; only cli_path can be missing.
std::string format_installation(const Installation& installation) {
    std::string text;
    if (installation.cli_path) {
        text += "cli_path = ";
        append_toml_string(text, installation.cli_path->native(), "path");
        text += '\n';
    }
    text += "project_paths = [";
    for (std::size_t i = 0; i < installation.project_paths.size(); ++i) {
        if (i > 0) text += ", ";
        append_toml_string(text, installation.project_paths[i].native(), "path");
    }
    text += "]\n";
    text += installation.claude_pings_accepted ? "claude_pings_accepted = true\n" : "claude_pings_accepted = false\n";
    return text;
}

void save_installation(const fs::path& home, const Installation& installation) {
    // The text is complete before the folder or the file is touched, so a value that cannot be
    // written as TOML leaves the stored record as it was.
    std::string text = with_context("Failed to serialize the zantrove installation record.",
                                    [&] { return format_installation(installation); });
    ensure_private_dir(record_folder(home));
    write_atomically(installation_record_path(home), text);
}

std::optional<fs::path> recorded_cli_path(const fs::path& home) {
    Installation installation = load_installation(home);
    // An absent path is a valid answer and is returned as such; only a path that is present and
    // relative is a fault.
    if (installation.cli_path && !is_absolute(*installation.cli_path)) {
        throw Error("The zantrove installation record contains a non-absolute CLI path " +
                    installation.cli_path->string() + ".");
    }
    return installation.cli_path;
}

void record_cli_path(const fs::path& home, const fs::path& cli_path) {
    // Checked before the lock is taken, so a rejected path never reaches the record.
    if (!is_absolute(cli_path)) {
        throw Error("Cannot record zantrove CLI path " + cli_path.string() + " because it is not absolute.");
    }
    change_installation(home, [&](Installation& installation) { installation.cli_path = cli_path; });
}

std::vector<fs::path> recorded_project_paths(const fs::path& home) {
    Installation installation = load_installation(home);
    // One relative entry fails the whole call instead of being left out of the result.
    for (const fs::path& path : installation.project_paths) {
        if (!is_absolute(path)) {
            throw Error("The zantrove installation record contains a non-absolute project path " + path.string() + ".");
        }
    }
    return installation.project_paths;
}

void record_project_path(const fs::path& home, const fs::path& path) {
    if (!is_absolute(path)) throw Error("Cannot record non-absolute zantrove project path " + path.string() + ".");
    change_installation(home, [&](Installation& installation) {
        auto& paths = installation.project_paths;
        bool known = std::any_of(paths.begin(), paths.end(),
                                 [&](const fs::path& stored) { return same_path(stored.native(), path.native()); });
        if (known) return;
        paths.push_back(path);
        // The whole list is sorted, not just the new entry put in place, because a loaded list may
        // be in any order. An already known path returns above and leaves the order alone.
        std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
            return compare_paths(a.native(), b.native()) < 0;
        });
    });
}

// Unlike record_project_path this accepts a relative path, so an entry that makes
// recorded_project_paths fail is not refused here. A path that matches nothing leaves the list
// unchanged.
void forget_project_path(const fs::path& home, const fs::path& path) {
    change_installation(home, [&](Installation& installation) {
        std::erase_if(installation.project_paths,
                      [&](const fs::path& stored) { return same_path(stored.native(), path.native()); });
    });
}

// Skips the absolute-path checks, so a relative path in the record does not stop this flag from
// being read. A file that fails to parse still does.
bool read_claude_pings_accepted(const fs::path& home) {
    return load_installation(home).claude_pings_accepted;
}

void set_claude_pings_accepted(const fs::path& home, bool accepted) {
    change_installation(home, [&](Installation& installation) { installation.claude_pings_accepted = accepted; });
}

}  // namespace zantrove
