#pragma once

// The `zantrove` MCP server entry in Claude Code's JSON configuration (.claude.json, a project's .mcp.json): the
// root object's `mcpServers` member holds it. The edits work on the file's text and give the new document; reading
// and writing the file is mcp_config's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packages/base/src/json_value.hpp"

namespace zantrove::setup {

// Pretty JSON: two spaces of indentation, one member or element per line, and one final line feed.
std::string render_mcp_json(const json::Value& value);

// The configuration's text (none or blank: an empty object) with the entry set to run `command`, printed by
// render_mcp_json; everything else keeps its place and value. Fails with the setup's messages naming `config`.
std::string set_claude_mcp_entry(const std::optional<std::string>& text, std::string_view command,
                                 const std::filesystem::path& config);

// The configuration's root object without the entry (and without `mcpServers` when nothing else was in it), or
// none when it holds no entry. Fails with the uninstall's messages naming `config`.
std::optional<json::Value> remove_claude_mcp_entry(std::string_view text, const std::filesystem::path& config);

}  // namespace zantrove::setup
