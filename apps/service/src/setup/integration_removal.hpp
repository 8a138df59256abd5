#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/service/src/setup/integration_setup.hpp"
#include "apps/service/src/setup/mcp_config.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::setup {

struct UninstallRequest {
    std::optional<std::filesystem::path> project_dir;  // project scope; the current folder when absent
    IntegrationScope scope = IntegrationScope::user;
    bool remove_state = false;  // also delete the private state folder
};

struct UninstallReport {
    IntegrationScope scope = IntegrationScope::user;
    std::vector<std::filesystem::path> removed;
    std::vector<std::filesystem::path> preserved;  // configuration files kept, with or without a rewrite
    std::vector<std::string> warnings;             // one per recorded project that could not be cleaned
};

// {"scope", "removed", "preserved", "warnings"} in this order.
nlohmann::ordered_json uninstall_report_json(const UninstallReport& report);

// Takes back what the setup put into the agents' files: the MCP entries, the skill folders, Claude Code's
// crossSessionInbound when the setup turned it on and, on request, the state folder. User scope also cleans every
// recorded project folder; a project that fails only adds a warning.
UninstallReport uninstall_integrations(const UninstallRequest& request, const Paths& paths);

// Cleans one base folder. Nothing changes before every file has been planned.
UninstallReport uninstall_scope(IntegrationScope scope, const std::filesystem::path& base,
                                const std::filesystem::path& home, bool remove_state);

// The revert of crossSessionInbound, when the installation record says the setup turned it on.
std::optional<ClaudeSettingsPlan> plan_cross_session_revert(const std::filesystem::path& home);

// The removal plans of the scope's configuration files, Codex's first.
std::array<McpRemovalPlan, 2> plan_agent_removals(IntegrationScope scope, const std::filesystem::path& base);

// Deletes a folder (with everything in it) or a single entry (a file or a link, never a link's target) that
// belongs to zantrove. Answers whether something was there.
bool remove_owned_dir(const std::filesystem::path& path);

}  // namespace zantrove::setup
