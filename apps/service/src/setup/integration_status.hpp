#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/service/src/setup/mcp_config.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::setup {

// The setup view's picture of the command-line tool and the agents, for the user scope. Nothing here writes.

struct CliStatus {
    bool installed = false;                            // `path` is an executable file
    std::filesystem::path path;                        // the tool that counts as the installed one
    std::optional<std::filesystem::path> shadowed_by;  // the first `zantrove` on PATH, when another file
    std::optional<std::string> error;                  // the installation record could not be read
};

struct AgentSetup {
    std::string id;
    std::string name;
    bool installed = false;  // the agent is present on this machine
    bool mcp_installed = false;
    std::filesystem::path mcp_path;
    bool skill_installed = false;
    std::filesystem::path skill_path;
    std::optional<std::string> error;
};

struct SetupStatus {
    bool complete = false;  // the tool is installed and every present agent has its MCP entry
    CliStatus cli;
    std::vector<AgentSetup> agents;  // in the agent table's order
};

// {"complete", "cli": {"installed", "path", "shadowedBy", "error"}, "agents": [{"id", "name", "installed",
// "mcpInstalled", "mcpPath", "skillInstalled", "skillPath", "error"}]}, members in this order.
nlohmann::ordered_json setup_status_json(const SetupStatus& status);

// The status of the home folder of `paths`; `search_path` is the value of PATH (none when unset). Fails only with
// the home folder's error.
SetupStatus setup_status(const Paths& paths, const std::optional<std::string>& search_path);

// The folders of a PATH value, in order.
std::vector<std::filesystem::path> search_path_dirs(const std::optional<std::string>& search_path);

AgentSetup agent_setup_status(const AgentSpec& agent, const std::filesystem::path& home,
                              const std::vector<std::filesystem::path>& path_dirs);
std::vector<AgentSetup> agent_setup_statuses(const std::filesystem::path& home,
                                             const std::vector<std::filesystem::path>& path_dirs);

struct McpEntryStatus {
    bool installed = false;
    std::optional<std::string> error;
};

// Whether the configuration file holds a valid `zantrove` entry; never fails.
McpEntryStatus mcp_entry_status(const AgentSpec& agent, const std::filesystem::path& config);

// A program in the PATH folders, then in the well-known folders of tool and Node.js installers under the home.
std::optional<std::filesystem::path> find_agent_binary(std::string_view program, const std::filesystem::path& home,
                                                       const std::vector<std::filesystem::path>& path_dirs);
std::optional<std::filesystem::path> find_executable(std::string_view program,
                                                     const std::vector<std::filesystem::path>& dirs);

// A regular file (links followed), not empty, that may be executed.
bool is_executable_file(const std::filesystem::path& path);

// Counts the agents the daemon reports running as present, then works `complete` out again.
void merge_running_agents(SetupStatus& status, bool codex_running, bool claude_running);

}  // namespace zantrove::setup
