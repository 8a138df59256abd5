/*
 * Sets or removes one server entry in the text of a Claude JSON configuration. Both edits parse
 * the whole document, check that the root and the servers member are objects, and change the tree
 * in memory, so a failure throws before there is any result to write. Setting returns printed
 * text; removing returns the tree, or none when there is nothing to remove.
 */
#include "apps/service/src/setup/claude_mcp_json.hpp"

#include "apps/service/src/setup/json_object.hpp"
#include "apps/service/src/setup/mcp_config.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_write.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClaudeServers = "mcpServers";

json::Value claude_entry(std::string_view command) {
    return json::Value::Object{
        {"type", "stdio"}, {"command", std::string(command)}, {"args", json::Value::Array{"mcp"}}};
}

}  // namespace

std::string render_mcp_json(const json::Value& value) {
    return with_context("Failed to serialize the Claude MCP configuration.",
                        [&] { return json::write_pretty(json::to_ordered_json(value)); });
}

std::string set_claude_mcp_entry(const std::optional<std::string>& text, std::string_view command,
                                 const fs::path& config) {
    json::Value root = json::Value::Object{};
    // A blank file, such as one holding a single line feed, counts as an empty object instead of
    // going to the parser.
    if (text && !trim_unicode_whitespace(*text).empty()) {
        root = with_context("Claude MCP setup could not parse existing JSON configuration " + config.string() + ".",
                            [&] { return parse_agent_json(*text); });
    }
    if (!root.is_object()) throw Error("Claude MCP setup expected " + config.string() + " to contain a JSON object.");
    json::Value::Object& members = root.as_object();
    json::Value* servers = find_member(members, kClaudeServers);
    if (servers == nullptr) {
        members.emplace_back(std::string(kClaudeServers), json::Value::Object{});
        // Taken after the append, since adding a member may move the ones already stored.
        servers = &members.back().second;
    } else if (!servers->is_object()) {
        // A value of another type is refused rather than overwritten, because it is the user's own
        // data.
        throw Error("Claude MCP setup expected mcpServers in " + config.string() + " to be a JSON object.");
    }
    set_member(servers->as_object(), kServerName, claude_entry(command));
    return render_mcp_json(root);
}

std::optional<json::Value> remove_claude_mcp_entry(std::string_view text, const fs::path& config) {
    json::Value root = with_context("Uninstall could not parse Claude JSON configuration " + config.string() + ".",
                                    [&] { return parse_agent_json(text); });
    if (!root.is_object()) throw Error("Uninstall expected " + config.string() + " to contain a JSON object.");
    json::Value::Object& members = root.as_object();
    json::Value* servers = find_member(members, kClaudeServers);
    // None tells the caller that the document needs no change.
    if (servers == nullptr) return std::nullopt;
    if (!servers->is_object()) {
        throw Error("Uninstall expected mcpServers in " + config.string() + " to be a JSON object.");
    }
    if (!swap_remove_member(servers->as_object(), kServerName)) return std::nullopt;
    // Other servers keep the member in place. A document that held nothing but this entry ends as
    // {}, which is still returned and so differs from none.
    if (servers->as_object().empty()) swap_remove_member(members, kClaudeServers);
    return root;
}

}  // namespace zantrove::setup
