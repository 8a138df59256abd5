/*
 * Works out, without changing anything, how far the setup has come for one home folder: which file
 * counts as the command-line tool, which agents are present, and whether each has its MCP entry
 * and skill file. `setup_status` splits PATH into folders once and uses that list for both the
 * tool and the agents, then derives `complete` from the collected results. File probes take error
 * codes, so whatever cannot be examined counts as absent, while problems with a configuration file
 * or the installation record become error texts in the answer. Agents found running can be merged
 * in afterwards, which works out `complete` again.
 */
#include "apps/service/src/setup/integration_status.hpp"

#include <algorithm>
#include <system_error>

#include <toml++/toml.h>

#include "apps/service/src/installation/cli_install.hpp"
#include "apps/service/src/installation/installation_record.hpp"
#include "apps/service/src/records/toml_types.hpp"
#include "apps/service/src/setup/json_object.hpp"
#include "apps/service/src/setup/path_json.hpp"
#include "apps/service/src/setup/setup_file.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWellKnownDirs[] = {
    ".local/bin", ".cargo/bin",        ".claude/local", ".volta/bin",
    ".bun/bin",   ".local/share/pnpm", ".asdf/shims",   ".local/share/mise/shims",
};

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Links are followed, so a link whose target is gone counts as nothing there, as does a path that
// cannot be examined.
bool anything_at(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool is_regular(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The entries of a folder, each joined with `below`, in listing order; nothing when the folder cannot be read.
void add_entries(std::vector<fs::path>& dirs, const fs::path& folder, const fs::path& below) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // An error while advancing ends the loop but keeps the entries gathered so far. Entries are
    // not checked to be folders; a stray file only yields a path at which no program will be
    // found.
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        dirs.push_back(it->path() / below);
}

// Compares the file name without folder and extension: `/opt/bin/zantrove` and `zantrove.exe`
// match, while `zantrove-dev` does not. Nor does `zantrove mcp` in one string, since arguments
// belong in `args`.
bool runs_zantrove(const std::string& command) {
    return fs::path(command).stem().native() == kServerName;
}

bool has_mcp_argument(const toml::array& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const toml::node& arg) { return arg.is_string() && arg.as_string()->get() == "mcp"; });
}

// A missing member or a wrong type at any level just means not installed, with no error text. Only
// text that fails to parse is reported, by the caller.
McpEntryStatus json_entry_status(const json::Value& root) {
    const json::Value* servers = root.is_object() ? root.find("mcpServers") : nullptr;
    const json::Value* entry = servers != nullptr && servers->is_object() ? servers->find(kServerName) : nullptr;
    if (entry == nullptr || !entry->is_object()) return {};
    const json::Value* command = entry->find("command");
    const json::Value* args = entry->find("args");
    if (command == nullptr || !command->is_string() || !runs_zantrove(command->as_string())) return {};
    if (args == nullptr || !args->is_array()) return {};
    const json::Value::Array& list = args->as_array();
    bool mcp = std::any_of(list.begin(), list.end(),
                           [](const json::Value& arg) { return arg.is_string() && arg.as_string() == "mcp"; });
    return {mcp, std::nullopt};
}

// Unlike the JSON check, this one reports a wrongly typed `enabled` or `required` as an error.
// With the right type, `enabled = false` or `required = true` makes the entry count as not
// installed without an error, whatever its command; leaving both out is fine. `enabled` is looked
// at first, so a disabled entry returns before a bad `required` is noticed.
McpEntryStatus toml_entry_status(const toml::table& root, const std::string& inspect) {
    const toml::table* servers = root.get_as<toml::table>("mcp_servers");
    const toml::node* entry = servers != nullptr ? servers->get(kServerName) : nullptr;
    if (entry == nullptr) return {};
    const toml::table* fields = entry->as_table();
    if (fields == nullptr) return {};
    if (const toml::node* enabled = fields->get("enabled")) {
        if (!enabled->is_boolean()) {
            return {false, inspect + "Codex MCP field `mcp_servers.zantrove.enabled` must be boolean."};
        }
        if (!enabled->as_boolean()->get()) return {};
    }
    if (const toml::node* required = fields->get("required")) {
        if (!required->is_boolean()) {
            return {false, inspect + "Codex MCP field `mcp_servers.zantrove.required` must be boolean."};
        }
        if (required->as_boolean()->get()) return {};
    }
    const toml::node* command = fields->get("command");
    const toml::array* args = fields->get_as<toml::array>("args");
    bool installed = command != nullptr && command->is_string() && runs_zantrove(command->as_string()->get()) &&
                     args != nullptr && has_mcp_argument(*args);
    return {installed, std::nullopt};
}

// Equal paths match even when no file exists there. Otherwise both must resolve, so a link on PATH
// that leads to the installed tool is the same file, while a path that cannot be resolved counts
// as a different one.
bool same_file(const fs::path& a, const fs::path& b) {
    if (same_path(a.native(), b.native())) return true;
    std::error_code error_a;
    std::error_code error_b;
    fs::path canonical_a = fs::canonical(a, error_a);
    fs::path canonical_b = fs::canonical(b, error_b);
    return !error_a && !error_b && canonical_a == canonical_b;
}

// Agents that are not present do not count, so with none present the tool alone makes the setup
// complete. A missing skill file does not hold it back either.
bool compute_complete(const SetupStatus& status) {
    return status.cli.installed && std::none_of(status.agents.begin(), status.agents.end(),
                                                [](const AgentSetup& a) { return a.installed && !a.mcp_installed; });
}

}  // namespace

// Optional values that are absent are written as null, not left out, so the set of members is the
// same in every answer.
nlohmann::ordered_json setup_status_json(const SetupStatus& status) {
    nlohmann::ordered_json cli = nlohmann::ordered_json::object();
    cli["installed"] = status.cli.installed;
    cli["path"] = path_json(status.cli.path);
    cli["shadowedBy"] = status.cli.shadowed_by ? path_json(*status.cli.shadowed_by) : nlohmann::ordered_json(nullptr);
    cli["error"] = optional_text(status.cli.error);
    nlohmann::ordered_json agents = nlohmann::ordered_json::array();
    for (const AgentSetup& agent : status.agents) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["id"] = agent.id;
        out["name"] = agent.name;
        out["installed"] = agent.installed;
        out["mcpInstalled"] = agent.mcp_installed;
        out["mcpPath"] = path_json(agent.mcp_path);
        out["skillInstalled"] = agent.skill_installed;
        out["skillPath"] = path_json(agent.skill_path);
        out["error"] = optional_text(agent.error);
        agents.push_back(std::move(out));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["complete"] = status.complete;
    out["cli"] = std::move(cli);
    out["agents"] = std::move(agents);
    return out;
}

// Empty entries are dropped instead of standing for the current folder: `/usr/bin::/bin` gives
// `/usr/bin` and `/bin`. An unset PATH gives no folders.
std::vector<fs::path> search_path_dirs(const std::optional<std::string>& search_path) {
    std::vector<fs::path> dirs;
    if (!search_path) return dirs;
    std::string_view rest = *search_path;
    while (true) {
        std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) dirs.emplace_back(entry);
        // Without a further colon, `substr` has already taken the whole rest, so the last entry is
        // added before the loop ends.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

bool is_executable_file(const fs::path& path) {
    std::error_code error;
    // The status follows links, so both the type and the permission bits below are those of the
    // target.
    fs::file_status status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) return false;
    std::uintmax_t size = fs::file_size(path, error);
    if (error || size == 0) return false;
    constexpr fs::perms kExecutable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // One execute bit for owner, group or others is enough; whether the current user may run the
    // file is not tested.
    return (status.permissions() & kExecutable) != fs::perms::none;
}

// The first folder with a usable file wins. A file of the right name that is empty or not
// executable is passed over, and the search goes on in the next folder.
std::optional<fs::path> find_executable(std::string_view program, const std::vector<fs::path>& dirs) {
    for (const fs::path& dir : dirs) {
        fs::path candidate = dir / (std::string(program) + kExeSuffix);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_agent_binary(std::string_view program, const fs::path& home,
                                          const std::vector<fs::path>& path_dirs) {
    // Copied so that the PATH folders keep their precedence and the caller's list, which is used
    // again for other programs, does not grow.
    std::vector<fs::path> dirs = path_dirs;
    for (const char* dir : kWellKnownDirs)
        dirs.push_back(home / dir);
    // Each installed Node.js version has its own folder, giving paths such as
    // `.nvm/versions/node/<version>/bin`. The listing order is unspecified, so when several
    // versions hold the program, any of them may be the one returned.
    add_entries(dirs, home / ".nvm/versions/node", "bin");
    add_entries(dirs, home / ".local/share/fnm/node-versions", "installation/bin");
    add_entries(dirs, home / "Library/Application Support/fnm/node-versions", "installation/bin");
    // Folders of other platforms need no condition: where they do not exist, no candidate in them
    // passes the check.
    dirs.push_back(home / "AppData/Roaming/npm");
    dirs.push_back(home / "AppData/Local/Programs");
    return find_executable(program, dirs);
}

McpEntryStatus mcp_entry_status(const AgentSpec& agent, const fs::path& config) {
    std::optional<std::string> text;
    try {
        text = read_text_file(config);
    } catch (const std::exception& error) {
        return {false, "Could not read " + config.string() + ": " + render_chain(error)};
    }
    // A missing file is an ordinary state, neither installed nor an error; a file that exists but
    // cannot be read was reported above.
    if (!text) return {};
    std::string inspect = "Could not inspect " + config.string() + ": ";
    if (agent.format == ConfigFormat::json) {
        try {
            return json_entry_status(parse_agent_json(*text));
        } catch (const std::exception& error) {
            return {false, inspect + render_chain(error)};
        }
    }
    toml::table root;
    try {
        root = toml::parse(*text, config.string());
    } catch (const toml::parse_error& error) {
        return {false, inspect + std::string(error.description()) + toml_position(error.source())};
    }
    return toml_entry_status(root, inspect);
}

AgentSetup agent_setup_status(const AgentSpec& agent, const fs::path& home, const std::vector<fs::path>& path_dirs) {
    AgentSetup setup;
    setup.id = agent.id;
    setup.name = agent.display_name;
    setup.mcp_path = home / agent.user_config;
    setup.skill_path = home / agent.skill_dir / "SKILL.md";
    // Any one sign is enough, and the costlier search for the binary runs only when no known path
    // exists. The MCP configuration file is itself a sign, so once the setup has written it, the
    // agent counts as present even without its program.
    setup.installed = anything_at(setup.mcp_path) ||
                      std::any_of(agent.detection_paths.begin(), agent.detection_paths.end(),
                                  [&](std::string_view path) { return anything_at(home / path); }) ||
                      find_agent_binary(agent.id, home, path_dirs).has_value();
    McpEntryStatus entry = mcp_entry_status(agent, setup.mcp_path);
    setup.mcp_installed = entry.installed;
    setup.error = std::move(entry.error);
    // Only the presence of a regular file counts; the content of the skill is not compared.
    setup.skill_installed = is_regular(setup.skill_path);
    return setup;
}

std::vector<AgentSetup> agent_setup_statuses(const fs::path& home, const std::vector<fs::path>& path_dirs) {
    std::vector<AgentSetup> agents;
    for (const AgentSpec& agent : kAgentSpecs)
        agents.push_back(agent_setup_status(agent, home, path_dirs));
    return agents;
}

SetupStatus setup_status(const Paths& paths, const std::optional<std::string>& search_path) {
    const fs::path& home = paths.home();
    std::vector<fs::path> path_dirs = search_path_dirs(search_path);

    SetupStatus status;
    std::optional<fs::path> recorded;
    try {
        recorded = recorded_cli_path(home);
    } catch (const std::exception& error) {
        // An unreadable record does not stop the status: `recorded` stays empty, and the choice
        // below goes on with the default path.
        status.cli.error = "Could not inspect the CLI installation record: " + render_chain(error);
    }
    fs::path default_path = paths.tool() / kCliFileName;
    // Searches only the PATH folders, because this is the file to compare with the chosen tool to
    // detect shadowing; the well-known folders play no part in that.
    std::optional<fs::path> on_path = find_executable(kCliFileName, path_dirs);

    // The order matters: a recorded path wins if it can still be executed, then the default
    // location, then a copy found elsewhere. A stale record, whose file was deleted, thus gives
    // way to a working tool at the default path.
    if (recorded && is_executable_file(*recorded)) {
        status.cli.path = *recorded;
    } else if (is_executable_file(default_path)) {
        status.cli.path = default_path;
    } else if (std::optional<fs::path> found = find_agent_binary(kCliFileName, home, path_dirs)) {
        status.cli.path = *found;
    } else {
        // With no usable tool at all, the path still tells where one is expected, the recorded
        // place before the default one, and the check below sets `installed` to false.
        status.cli.path = recorded.value_or(default_path);
    }
    status.cli.installed = is_executable_file(status.cli.path);
    // If PATH finds `/usr/local/bin/zantrove` while the chosen tool is a separate file in another
    // folder, the PATH one is reported. A tool that is not on PATH at all leaves this empty.
    if (on_path && !same_file(*on_path, status.cli.path)) status.cli.shadowed_by = on_path;

    status.agents = agent_setup_statuses(home, path_dirs);
    status.complete = compute_complete(status);
    return status;
}

// Running only adds presence: a false flag leaves an agent found on disk as it was.
void merge_running_agents(SetupStatus& status, bool codex_running, bool claude_running) {
    for (AgentSetup& agent : status.agents) {
        if ((agent.id == "codex" && codex_running) || (agent.id == "claude" && claude_running)) agent.installed = true;
    }
    // Must follow the loop, because a newly present agent can turn a complete setup into an
    // incomplete one: Codex not found on disk but running, without an MCP entry, changes
    // `complete` from true to false.
    status.complete = compute_complete(status);
}

}  // namespace zantrove::setup
