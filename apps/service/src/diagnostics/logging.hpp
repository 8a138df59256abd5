#pragma once

// Logging set-up: every process calls init_logging with its kind before doing anything else.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove {

struct ProcessKind {
    enum class Kind { Desktop, Cli, Daemon, Mcp };
    Kind kind = Kind::Desktop;
    bool packaged = false;  // desktop only

    static ProcessKind desktop(bool packaged) { return {Kind::Desktop, packaged}; }
    static ProcessKind cli() { return {Kind::Cli, false}; }
    static ProcessKind daemon() { return {Kind::Daemon, false}; }
    static ProcessKind mcp() { return {Kind::Mcp, false}; }
};

std::string_view source_name_of(const ProcessKind& kind);    // "main", "cli", "service", "mcp"
std::string_view log_file_name_of(const ProcessKind& kind);  // "desktop.jsonl", "cli.jsonl", ...

// The files a log export takes, the same for every kind.
std::vector<std::string> log_export_list();

// "0.14.0+{commit}" of this build.
std::string build_version(const Settings& settings);

// The `logs` folder inside the private state folder, prepared (0700, never a link); throws its errors.
std::filesystem::path log_directory(const Paths& paths);

// Starts the process's logger (its start record, panic reports, pending report uploads) and installs the event
// pipeline: the log file layer and, unless this is the detached daemon (ZANTROVE_DAEMON_DETACHED set), console
// output on standard error, each behind its own filter (ZANTROVE_LOG, else
// "zantrove=info,zantrove_desktop_lib=info,convex=warn"; NO_COLOR turns the console's colour off). Those variables
// are read from `environment` here, once. Never fails; a second call changes nothing.
void init_logging(const ProcessKind& kind, const Settings& settings, const Paths& paths, const EnvLookup& environment);

}  // namespace zantrove
