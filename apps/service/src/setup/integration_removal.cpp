/*
 * Takes the program's setup out of a user's home or of one project and reports what was removed,
 * what was kept and what went wrong. A user-wide run cleans the home first and then every recorded
 * project. Each scope is planned before it is applied: agent configurations and settings are
 * planned, then the edits are made, then skill folders and, on request, the state folder are
 * deleted.
 */
#include "apps/service/src/setup/integration_removal.hpp"

#include <system_error>

#include "apps/service/src/installation/installation_record.hpp"
#include "apps/service/src/setup/path_json.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = ".claude/settings.json";
constexpr const char* kStateFolder = ".local/state/zantrove";

void append(std::vector<fs::path>& to, const std::vector<fs::path>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

nlohmann::ordered_json uninstall_report_json(const UninstallReport& report) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["scope"] = scope_name(report.scope);
    out["removed"] = paths_json(report.removed);
    out["preserved"] = paths_json(report.preserved);
    out["warnings"] = report.warnings;
    return out;
}

UninstallReport uninstall_integrations(const UninstallRequest& request, const Paths& paths) {
    const fs::path& home = paths.home();
    // The report names paths under these folders; one that it could not name is refused before any change.
    require_utf8_path(home);
    if (request.scope == IntegrationScope::project) {
        fs::path base = resolve_project_dir(request.project_dir);
        require_utf8_path(base);
        UninstallReport report = uninstall_scope(IntegrationScope::project, base, home, request.remove_state);
        // Runs after the cleanup has succeeded; if that throws, the project stays recorded and a
        // later run can still find it.
        forget_project_path(home, base);
        return report;
    }
    // Read before the user scope is cleaned, which may delete the state folder under the same
    // home.
    std::vector<fs::path> projects = recorded_project_paths(home);
    UninstallReport report = uninstall_scope(IntegrationScope::user, home, home, request.remove_state);
    for (const fs::path& project : projects) {
        try {
            // The state folder belongs to the home, not to a project, and the call above has
            // already dealt with it, hence false.
            UninstallReport cleaned = uninstall_scope(IntegrationScope::project, project, home, false);
            append(report.removed, cleaned.removed);
            append(report.preserved, cleaned.preserved);
            report.warnings.insert(report.warnings.end(), cleaned.warnings.begin(), cleaned.warnings.end());
        } catch (const std::exception& error) {
            // One failing project, for instance with a configuration that cannot be parsed,
            // becomes a warning and the loop goes on to the next. A failure in the user scope
            // above does pass to the caller.
            report.warnings.push_back("Could not remove zantrove setup from recorded project " + project.string() +
                                      ": " + render_chain(error));
        }
    }
    return report;
}

// All plans are made before the first write, so a planning error leaves this scope untouched. A
// failure in a later step does not undo the earlier ones.
UninstallReport uninstall_scope(IntegrationScope scope, const fs::path& base, const fs::path& home, bool remove_state) {
    std::optional<ClaudeSettingsPlan> settings;
    if (scope == IntegrationScope::user) settings = plan_cross_session_revert(home);
    std::array<McpRemovalPlan, 2> plans = plan_agent_removals(scope, base);

    UninstallReport report;
    report.scope = scope;
    if (settings) {
        if (std::optional<fs::path> written = write_claude_settings(std::move(*settings), home)) {
            // The settings file is edited and stays in place, so it counts as preserved.
            report.preserved.push_back(std::move(*written));
        }
    }
    // Plan and agent are matched by index, so plan_agent_removals must keep the order of
    // kAgentSpecs.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        // The report follows the plan handed back, not the one passed in, which has been moved
        // from.
        McpRemovalPlan done = apply_mcp_removal(kAgentSpecs[i], std::move(plans[i]));
        switch (done.kind) {
            case McpRemovalPlan::Kind::skip:
                break;
            case McpRemovalPlan::Kind::keep:
            // Kept or rewritten, the file still exists and is listed as preserved; a skipped one
            // is not mentioned.
            case McpRemovalPlan::Kind::rewrite:
                report.preserved.push_back(done.path);
                break;
            case McpRemovalPlan::Kind::remove:
                report.removed.push_back(done.path);
                break;
        }
    }
    for (const AgentSpec& agent : kAgentSpecs) {
        fs::path skill_dir = base / agent.skill_dir;
        if (remove_owned_dir(skill_dir)) report.removed.push_back(std::move(skill_dir));
    }
    if (remove_state) {
        fs::path state = home / kStateFolder;
        if (remove_owned_dir(state)) report.removed.push_back(std::move(state));
    }
    return report;
}

// Without a recorded acceptance there is nothing to revert, and the settings file is left out of
// the plan.
std::optional<ClaudeSettingsPlan> plan_cross_session_revert(const fs::path& home) {
    if (!read_claude_pings_accepted(home)) return std::nullopt;
    return plan_claude_settings(home / kSettingsFile, false);
}

// Index 0 is Codex and index 1 is Claude, with the configuration path chosen by scope.
std::array<McpRemovalPlan, 2> plan_agent_removals(IntegrationScope scope, const fs::path& base) {
    auto config = [&](const AgentSpec& agent) {
        return base / (scope == IntegrationScope::user ? agent.user_config : agent.project_config);
    };
    McpRemovalPlan codex = plan_mcp_removal(kAgentSpecs[0], config(kAgentSpecs[0]));
    McpRemovalPlan claude = plan_mcp_removal(kAgentSpecs[1], config(kAgentSpecs[1]));
    return {std::move(codex), std::move(claude)};
}

// Returns whether something was there to remove. The status is taken without following links, so a
// symbolic link to a folder is not a directory here: the link itself is deleted and its target
// stays.
bool remove_owned_dir(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    // Tested before the error code, because a missing path may set that code too and is no
    // failure.
    if (status.type() == fs::file_type::not_found) return false;
    if (error) {
        throw Error("Uninstall failed to inspect " + path.string() + ".", std::make_exception_ptr(IoError(error)));
    }
    if (fs::is_directory(status)) {
        fs::remove_all(path, error);
    } else {
        fs::remove(path, error);
    }
    if (error) {
        throw Error("Uninstall failed to remove zantrove-owned path " + path.string() + ".",
                    std::make_exception_ptr(IoError(error)));
    }
    return true;
}

}  // namespace zantrove::setup
