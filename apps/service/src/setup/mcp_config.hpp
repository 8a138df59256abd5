#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "apps/service/src/setup/claude_mcp_json.hpp"
#include "apps/service/src/setup/setup_file.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/platform/src/executable.hpp"

namespace zantrove::setup {

enum class ConfigFormat { toml, json };

// One coding agent that zantrove integrates with. Relative paths are appended to a base folder as written.
struct AgentSpec {
    std::string_view id;  // also the name of the agent's program
    std::string_view display_name;
    std::string_view user_config;                     // under the home folder
    std::string_view project_config;                  // under a project folder
    std::string_view skill_dir;                       // under the scope's base folder
    std::array<std::string_view, 3> detection_paths;  // under the home folder
    ConfigFormat format;
};

// The agents, in the order every loop over them follows: Codex, then Claude Code.
inline constexpr std::array<AgentSpec, 2> kAgentSpecs{{
    {"codex",
     "Codex",
     ".codex/config.toml",
     ".codex/config.toml",
     ".agents/skills/zantrove",
     {".codex/auth.json", ".codex/history.jsonl", ".codex/sessions"},
     ConfigFormat::toml},
    {"claude",
     "Claude Code",
     ".claude.json",
     ".mcp.json",
     ".claude/skills/zantrove",
     {".claude/local/claude", ".claude/projects", ".claude/history.jsonl"},
     ConfigFormat::json},
}};

// The name of the MCP server entry in every agent's configuration.
inline constexpr std::string_view kServerName = "zantrove";

// The command the agents run as the MCP server: the recorded tool path, else the running executable when its file
// name is `zantrove`, else the bare word `zantrove`. A path that is not valid UTF-8 cannot be written as the command
// and fails.
std::string mcp_server_command(
    const std::filesystem::path& home,
    const std::function<std::filesystem::path()>& locate_executable = zantrove::running_executable);

// Inserts or replaces the `zantrove` entry in one agent's configuration file, creating the file and its container
// when missing; everything else in the file is kept.
void write_mcp_entry(const AgentSpec& agent, const std::filesystem::path& config, std::string_view command);

// What removing the `zantrove` entry from one configuration file means; planning changes nothing on disk.
struct McpRemovalPlan {
    enum class Kind {
        skip,     // no file: nothing is done or reported
        keep,     // no entry: the file is left untouched and reported as preserved
        rewrite,  // the file is written again without the entry and reported as preserved
        remove,   // nothing but the entry was in the file: it is deleted and reported as removed
    };
    Kind kind = Kind::skip;
    std::filesystem::path path;
    std::string text;  // the new text of a rewrite
    FileVersion read;  // the file as the plan read it
};

McpRemovalPlan plan_mcp_removal(const AgentSpec& agent, const std::filesystem::path& config);

// The plan for a file from which nothing would remain: a rewrite with `text` when the path is a symbolic link (the
// link and its target stay), else deletion.
McpRemovalPlan rewrite_or_delete(const std::filesystem::path& path, std::string text);

// Carries the plan out (Skip and Keep do nothing). When the file changed since it was planned, the plan is made
// again from the new content first. Answers the plan that was carried out.
McpRemovalPlan apply_mcp_removal(const AgentSpec& agent, McpRemovalPlan plan);

}  // namespace zantrove::setup
