#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/service/src/local_api/response_policy.hpp"
#include "apps/service/src/setup/setup_file.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::setup {

// Where the integrations go: `user` (base folder = the home folder, the agents' user configuration files) or
// `project` (base folder = a project folder, their project configuration files).
enum class IntegrationScope { user, project };

// "user" or "project".
std::string_view scope_name(IntegrationScope scope);

struct SetupRequest {
    std::optional<std::filesystem::path> project_dir;  // project scope only; the current folder when absent
    bool read_only = true;
    bool network_access = false;
    IntegrationScope scope = IntegrationScope::user;
    bool install_mcp = false;
    bool install_skills = false;
};

struct IntegrationResult {
    IntegrationScope scope = IntegrationScope::user;
    std::optional<std::filesystem::path> project_dir;
    bool mcp = false;
    ResponsePolicy response_policy;
    std::filesystem::path config_path;
    std::vector<std::filesystem::path> installed;  // every file written, in the order written
    std::vector<std::string> notes;
};

// {"scope", "projectDir", "mcp", "responsePolicy", "configPath", "installed", "notes"} in this order.
nlohmann::ordered_json integration_result_json(const IntegrationResult& result);

// Saves the response policy, writes the skill files and the MCP entries as asked, turns on Claude Code's
// crossSessionInbound (user scope) and records a project folder. Fails on the first failing step; files written
// before stay written.
IntegrationResult setup_integrations(const SetupRequest& request, const Paths& paths);

// The project scope's base folder: the given folder or the current one, made canonical; an absolute folder that
// does not exist is used as it is.
std::filesystem::path resolve_project_dir(const std::optional<std::filesystem::path>& project_dir);

// Claude Code's settings file (home/.claude/settings.json) as a JSON object; a missing or blank file is an empty
// object.
json::Value read_claude_settings(const std::filesystem::path& path);

// A change of Claude Code's settings: `settings` to write (none: nothing to write), and whether it turns
// crossSessionInbound on (the setup) or reverts it (the removal).
struct ClaudeSettingsPlan {
    std::filesystem::path path;
    std::optional<json::Value> settings;
    bool turns_on = false;
    FileVersion read;  // the settings file as the plan read it
};

// The setup's plan: "crossSessionInbound": "accept" appended, unless the installation record says it was turned on
// before or the member is there already (whatever its value).
std::optional<ClaudeSettingsPlan> plan_cross_session_inbound(const std::filesystem::path& home);

// Carries the plan out and keeps the installation record's claude_pings_accepted in step. When the file changed
// since it was planned, the change is worked out again from the new content. Answers the path when it wrote.
std::optional<std::filesystem::path> write_claude_settings(ClaudeSettingsPlan plan, const std::filesystem::path& home);

// Reads the settings file and plans a change from what it holds (see changed_claude_settings).
ClaudeSettingsPlan plan_claude_settings(const std::filesystem::path& path, bool turns_on);

// The settings as a change leaves them, or none when it leaves them alone: turning on appends
// "crossSessionInbound": "accept" unless the member is there (whatever its value); reverting removes the member
// (swap removal) when it holds exactly "accept".
std::optional<json::Value> changed_claude_settings(json::Value settings, bool turns_on);

}  // namespace zantrove::setup
