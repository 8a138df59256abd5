/*
 * Adds and removes one MCP server entry in the agents' configuration files, with a TOML path and a
 * JSON path chosen by the agent's format. A change reads a FileVersion, computes the whole new
 * text from it and hands both to replace_if_current or remove_if_current; when these answer false,
 * repeat_while_changing runs the computation again from a fresh read. Removal is split in two:
 * plan_mcp_removal decides and apply_mcp_removal acts, and the plan carries the version it was
 * decided on, so time may pass between them.
 */
#include "apps/service/src/setup/mcp_config.hpp"

#include <optional>
#include <system_error>

#include <toml++/toml.h>

#include "apps/service/src/installation/installation_record.hpp"
#include "apps/service/src/records/toml_types.hpp"
#include "apps/service/src/setup/claude_mcp_json.hpp"
#include "apps/service/src/setup/toml_editor.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"
#include "packages/base/src/toml_write.hpp"

namespace zantrove::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCodexServers = "mcp_servers";

bool is_blank(std::string_view text) {
    return trim_unicode_whitespace(text).empty();
}

// Turns the parser's exception into a DecodeError that carries the position, so that callers can
// wrap it with with_context and name the file.
toml::table parse_toml(const std::string& text, const fs::path& path) {
    try {
        return toml::parse(text, path.string());
    } catch (const toml::parse_error& error) {
        throw DecodeError(std::string(error.description()) + toml_position(error.source()));
    }
}

// The values are TOML source, not plain strings: the editor splices them in as they stand. That is
// why the command is quoted and escaped first, while the array and the booleans are written as
// literals.
TomlEntry codex_entry(std::string_view command) {
    std::string quoted;
    append_toml_string(quoted, command, "the server command");
    return {{"command", quoted}, {"args", "[\"mcp\"]"}, {"enabled", "true"}, {"required", "false"}};
}

void write_codex_entry(const fs::path& config, std::string_view command) {
    TomlEntry entry = codex_entry(command);
    repeat_while_changing(config, [&] {
        FileVersion version = read_file_version(config, read_setup_file);
        // A missing file and one holding nothing but whitespace both count as empty text, so the
        // new file starts directly with the [mcp_servers] header.
        std::string text = version.content && !is_blank(*version.content) ? *version.content : std::string();
        toml::table tree =
            with_context("Codex MCP setup could not parse existing TOML configuration " + config.string() + ".",
                         [&] { return parse_toml(text, config); });
        // A scalar or an array under this key cannot hold the entry; it is refused here, where the
        // message can name the file and the key.
        if (const toml::node* servers = tree.get(kCodexServers); servers != nullptr && !servers->is_table()) {
            throw Error("Codex MCP setup expected mcp_servers in " + config.string() +
                        " to be a TOML table or inline table.");
        }
        std::string edited = with_context("Codex MCP setup could not edit " + config.string() + ".", [&] {
            return set_toml_entry(text, tree, kCodexServers, kServerName, entry);
        });
        return replace_if_current(version, edited);
    });
}

void write_claude_entry(const fs::path& config, std::string_view command) {
    repeat_while_changing(config, [&] {
        FileVersion version = read_file_version(config, read_setup_file);
        return replace_if_current(version, set_claude_mcp_entry(version.content, command, config));
    });
}

// The version must have content; plan_mcp_removal returns a skip plan for a missing file before it
// gets here. `text` refers into `version`, so the version may be moved out only after the last use
// of `text`.
McpRemovalPlan plan_codex_removal(const fs::path& config, FileVersion&& version) {
    const std::string& text = *version.content;
    toml::table tree = with_context("Uninstall could not parse Codex TOML configuration " + config.string() + ".",
                                    [&] { return parse_toml(text, config); });
    const toml::node* servers = tree.get(kCodexServers);
    // The version is copied, not moved, because the parsing and editing below still read its
    // content.
    McpRemovalPlan keep{McpRemovalPlan::Kind::keep, config, {}, version};
    if (servers == nullptr) return keep;
    if (!servers->is_table()) {
        throw Error("Uninstall expected mcp_servers in " + config.string() + " to be a TOML table or inline table.");
    }
    std::optional<std::string> edited =
        with_context("Uninstall could not edit Codex TOML configuration " + config.string() + ".",
                     [&] { return remove_toml_entry(text, tree, kCodexServers, kServerName); });
    if (!edited) return keep;
    // Only a blank result leads to deletion. If a comment is left over, the file is rewritten and
    // the comment stays.
    McpRemovalPlan plan = is_blank(*edited)
                              ? rewrite_or_delete(config, std::move(*edited))
                              : McpRemovalPlan{McpRemovalPlan::Kind::rewrite, config, std::move(*edited), {}};
    plan.read = std::move(version);
    return plan;
}

McpRemovalPlan plan_claude_removal(const fs::path& config, FileVersion&& version) {
    std::optional<json::Value> root = remove_claude_mcp_entry(*version.content, config);
    if (!root) return {McpRemovalPlan::Kind::keep, config, {}, std::move(version)};
    // The file counts as used up when its root object has no members left. The text is rendered
    // even then, because a symbolic link is rewritten with it instead of being deleted.
    McpRemovalPlan plan = root->as_object().empty()
                              ? rewrite_or_delete(config, render_mcp_json(*root))
                              : McpRemovalPlan{McpRemovalPlan::Kind::rewrite, config, render_mcp_json(*root), {}};
    plan.read = std::move(version);
    return plan;
}

}  // namespace

std::string mcp_server_command(const fs::path& home, const std::function<fs::path()>& locate_executable) {
    if (std::optional<fs::path> recorded = recorded_cli_path(home)) return recorded->string();
    fs::path executable = with_context("Setup could not locate the running executable.", locate_executable);
    // The stem ignores the last extension, so /opt/bin/zantrove is written as a full path, while a
    // program running under another name yields the bare word.
    if (executable.stem().native() != kServerName) return std::string(kServerName);
    if (!is_utf8_text(executable.native())) {
        throw Error("Setup cannot write the server command " + to_utf8_text(executable.native()) +
                    " because the path is not valid UTF-8.");
    }
    return executable.string();
}

void write_mcp_entry(const AgentSpec& agent, const fs::path& config, std::string_view command) {
    if (agent.format == ConfigFormat::toml) {
        write_codex_entry(config, command);
    } else {
        write_claude_entry(config, command);
    }
}

McpRemovalPlan plan_mcp_removal(const AgentSpec& agent, const fs::path& config) {
    FileVersion version = read_file_version(config, read_setup_file);
    if (!version.content) return {McpRemovalPlan::Kind::skip, config, {}, std::move(version)};
    if (agent.format == ConfigFormat::toml) return plan_codex_removal(config, std::move(version));
    return plan_claude_removal(config, std::move(version));
}

// The status is taken without following the link; if it cannot be read, the type is not symlink
// and the plan is a deletion. The plan's `read` is left empty, and the caller must fill it in
// before the plan is applied, since the removal is checked against it.
McpRemovalPlan rewrite_or_delete(const fs::path& path, std::string text) {
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::symlink) {
        return {McpRemovalPlan::Kind::rewrite, path, std::move(text), {}};
    }
    return {McpRemovalPlan::Kind::remove, path, {}, {}};
}

// The first attempt uses the plan passed in, and each later one plans again. The kind can change
// on the way: if the agent adds another server in the meantime, a remove plan becomes a rewrite.
McpRemovalPlan apply_mcp_removal(const AgentSpec& agent, McpRemovalPlan plan) {
    bool planned = true;
    repeat_while_changing(plan.path, [&] {
        if (!planned) plan = plan_mcp_removal(agent, plan.path);
        // Cleared before acting, so that an attempt that answers false is followed by a new plan
        // and not by the outdated one.
        planned = false;
        switch (plan.kind) {
            case McpRemovalPlan::Kind::skip:
            case McpRemovalPlan::Kind::keep:
                return true;
            case McpRemovalPlan::Kind::rewrite:
                return replace_if_current(plan.read, plan.text);
            case McpRemovalPlan::Kind::remove:
                return with_context("Uninstall failed to remove " + plan.path.string() + ".",
                                    [&] { return remove_if_current(plan.read); });
        }
        return true;
    });
    return plan;
}

}  // namespace zantrove::setup
