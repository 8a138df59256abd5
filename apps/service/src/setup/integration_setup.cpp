/*
 * Carries out one setup run and reports what it wrote: the response policy first, then the skill
 * files, then the MCP entries, and last the edit of Claude Code's settings. That edit has two
 * halves: a plan made from the file's content together with its version, and a write that makes
 * the plan again if the file has changed since. A flag in the installation record runs alongside
 * it, so that a removal can tell a member the setup added from one that was there before. Turning
 * the member on and reverting it share the same plan type and the same writer, told apart by
 * `turns_on`.
 */
#include "apps/service/src/setup/integration_setup.hpp"

#include <system_error>

#include "apps/service/src/installation/installation_record.hpp"
#include "apps/service/src/setup/json_object.hpp"
#include "apps/service/src/setup/mcp_config.hpp"
#include "apps/service/src/setup/path_json.hpp"
#include "apps/service/src/setup/response_policy_file.hpp"
#include "apps/service/src/setup/skill_file.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_write.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCrossSessionInbound = "crossSessionInbound";
constexpr std::string_view kAccept = "accept";
constexpr const char* kSettingsFile = ".claude/settings.json";

constexpr const char* kSignInNote =
    "The daemon runs as the signed-in zantrove user; sign in with `zantrove login` or the desktop app and pick a "
    "workspace.";
constexpr const char* kMcpNote =
    "Codex and Claude use `zantrove mcp`; the signed-in daemon supplies authentication without exposing credentials "
    "to agents.";

// A missing file and one holding only white space both become an empty object, so a member can be
// appended to them like to any other settings. Any other root, such as `[]`, is refused here
// because `changed_claude_settings` takes the value as an object without checking.
json::Value parse_claude_settings(const fs::path& path, const std::optional<std::string>& content) {
    if (!content || trim_unicode_whitespace(*content).empty()) return json::Value::Object{};
    json::Value settings = with_context("Failed to parse Claude settings " + path.string() + ".",
                                        [&] { return parse_agent_json(*content); });
    if (!settings.is_object()) throw Error("Claude settings " + path.string() + " are not a JSON object.");
    return settings;
}

std::optional<std::string> read_settings_text(const fs::path& path) {
    return with_context("Failed to read " + path.string() + ".", [&] { return read_text_file(path); });
}

std::string print_settings(const json::Value& settings) {
    return with_context("Failed to serialize Claude settings.",
                        [&] { return json::write_pretty(json::to_ordered_json(settings)); });
}

// Writes the plan's settings, working the change out again when the file changed since it was read. Answers
// whether it wrote.
bool write_settings(ClaudeSettingsPlan& plan) {
    // The first pass uses the plan the caller made; each later pass reads the file again, since
    // the old settings would overwrite the newer content.
    bool planned = true;
    bool written = false;
    repeat_while_changing(plan.path, [&] {
        if (!planned) plan = plan_claude_settings(plan.path, plan.turns_on);
        planned = false;
        // The newly read content may need no change any more. Returning true then ends the loop,
        // while `written` stays false to tell the caller that nothing was replaced.
        if (!plan.settings) return true;
        written = replace_if_current(plan.read, print_settings(*plan.settings));
        return written;
    });
    return written;
}

}  // namespace

std::string_view scope_name(IntegrationScope scope) {
    return scope == IntegrationScope::user ? "user" : "project";
}

nlohmann::ordered_json integration_result_json(const IntegrationResult& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["scope"] = scope_name(result.scope);
    out["projectDir"] = result.project_dir ? path_json(*result.project_dir) : nlohmann::ordered_json(nullptr);
    out["mcp"] = result.mcp;
    out["responsePolicy"] = response_policy_wire_json(result.response_policy);
    out["configPath"] = path_json(result.config_path);
    out["installed"] = paths_json(result.installed);
    out["notes"] = result.notes;
    return out;
}

IntegrationResult setup_integrations(const SetupRequest& request, const Paths& paths) {
    const fs::path& home = paths.home();
    bool user = request.scope == IntegrationScope::user;
    // User scope ignores `request.project_dir`; only project scope resolves it, and an
    // unresolvable folder stops the run before the policy is saved.
    fs::path base = user ? home : resolve_project_dir(request.project_dir);
    // Every path the answer reports lies under these folders; a path that could not be reported is refused
    // before anything is written.
    require_utf8_path(home);
    require_utf8_path(base);

    IntegrationResult result;
    result.scope = request.scope;
    if (!user) result.project_dir = base;
    result.mcp = request.install_mcp;
    result.response_policy = ResponsePolicy{request.read_only, request.network_access};
    result.config_path = policy_file_path(paths);
    save_response_policy(request.read_only, request.network_access, result.config_path);
    result.installed.push_back(result.config_path);

    if (request.install_skills) {
        for (fs::path& path : write_skills(base))
            result.installed.push_back(std::move(path));
    }
    if (request.install_mcp) {
        std::optional<ClaudeSettingsPlan> plan;
        // Planned before the MCP entries are written, so a settings file that cannot be read or
        // parsed fails the run while the agents' configuration files are still untouched.
        if (user) plan = plan_cross_session_inbound(home);
        std::string command = mcp_server_command(home);
        for (const AgentSpec& agent : kAgentSpecs) {
            fs::path config = base / (user ? agent.user_config : agent.project_config);
            write_mcp_entry(agent, config, command);
            result.installed.push_back(std::move(config));
        }
        if (plan) {
            // Nothing comes back when the member turned up in the meantime, which keeps
            // `installed` to files that were really written.
            if (std::optional<fs::path> written = write_claude_settings(std::move(*plan), home)) {
                result.installed.push_back(std::move(*written));
            }
        }
    }
    if (!user) record_project_path(home, base);

    result.notes.push_back(kSignInNote);
    if (request.install_mcp) result.notes.push_back(kMcpNote);
    return result;
}

fs::path resolve_project_dir(const std::optional<fs::path>& project_dir) {
    fs::path folder;
    if (project_dir) {
        folder = *project_dir;
    } else {
        std::error_code error;
        folder = fs::current_path(error);
        if (error) {
            throw Error("Failed to resolve the current directory for project scope.",
                        std::make_exception_ptr(IoError(error)));
        }
    }
    std::error_code error;
    fs::path canonical = fs::canonical(folder, error);
    if (!error) return canonical;
    // Only a missing absolute folder passes, and unchanged: `/work/new` is returned as given,
    // while a missing relative `new` ends in the error below.
    if (error == std::errc::no_such_file_or_directory && folder.is_absolute()) return folder;
    throw Error("Failed to resolve project directory " + folder.string() + ".",
                std::make_exception_ptr(IoError(error)));
}

json::Value read_claude_settings(const fs::path& path) {
    return parse_claude_settings(path, read_settings_text(path));
}

ClaudeSettingsPlan plan_claude_settings(const fs::path& path, bool turns_on) {
    ClaudeSettingsPlan plan;
    plan.path = path;
    plan.turns_on = turns_on;
    plan.read = read_file_version(path, read_settings_text);
    plan.settings = changed_claude_settings(parse_claude_settings(path, plan.read.content), turns_on);
    return plan;
}

// Works on its own copy of the settings, which must be an object: `members` refers into that copy,
// so editing it changes the value returned.
std::optional<json::Value> changed_claude_settings(json::Value settings, bool turns_on) {
    json::Value::Object& members = settings.as_object();
    json::Value* current = find_member(members, kCrossSessionInbound);
    if (turns_on) {
        // Even a value of `false` or `null` counts as the user's choice and is left alone.
        if (current != nullptr) return std::nullopt;
        members.emplace_back(std::string(kCrossSessionInbound), std::string(kAccept));
        return settings;
    }
    // A value changed after the setup, say to `"other"`, is no longer the one the setup wrote, so
    // the revert leaves it.
    if (current == nullptr || !current->is_string() || current->as_string() != kAccept) return std::nullopt;
    // The last member moves into the gap: removing the first of three members `x, a, b` leaves `b,
    // a`.
    swap_remove_member(members, kCrossSessionInbound);
    return settings;
}

std::optional<ClaudeSettingsPlan> plan_cross_session_inbound(const fs::path& home) {
    // With the flag set, the settings file is not even read. A user who deleted the member after
    // an earlier setup therefore does not get it back from the next one.
    if (read_claude_pings_accepted(home)) return std::nullopt;
    ClaudeSettingsPlan plan = plan_claude_settings(home / kSettingsFile, true);
    if (!plan.settings) return std::nullopt;
    return plan;
}

std::optional<fs::path> write_claude_settings(ClaudeSettingsPlan plan, const fs::path& home) {
    // Recorded before the file is touched: if the process ends between the two steps, a removal
    // still knows to look for the member. The other order could leave an added member that no
    // record mentions.
    if (plan.turns_on) set_claude_pings_accepted(home, true);
    bool written = false;
    try {
        written = write_settings(plan);
    } catch (...) {
        // A failed turn-on takes the flag back. A failed revert keeps it, so that the removal can
        // be tried again. An error while clearing the flag is dropped so that the caller gets the
        // original one from the `throw` below.
        if (plan.turns_on) {
            try {
                set_claude_pings_accepted(home, false);
            } catch (...) {
            }
        }
        throw;
    }
    // Not turned on after all (the member appeared meanwhile), or reverted: the record says so.
    if (!plan.turns_on || !written) set_claude_pings_accepted(home, false);
    if (!written) return std::nullopt;
    return plan.path;
}

}  // namespace zantrove::setup
