#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

namespace zantrove::setup {

// The keys of one table to write, in order, each with its value written as TOML (such as `["mcp"]` or `true`).
// Keys are bare keys.
using TomlEntry = std::vector<std::pair<std::string, std::string>>;

// Format-preserving edits of the table `parent.name` of a TOML document, for files that people also edit by hand.
// Only the statements that define the entry (its headers, its sub-tables and arrays of tables, the key/value pairs
// under it, or its members of an inline `parent`) change; every other byte of the text (comments, blank lines, key
// order, quoting, line ends) is kept. `text` is a document that the TOML reader accepted and `tree` is what it read;
// `parent`, when present, is a table or an inline table. The edited text is read again and must hold exactly the
// intended change, else Error "the edited TOML text does not read back as the intended change" is thrown.

// Sets `parent.name` to the entry: an existing entry of any shape is replaced in its place (as an inline table
// where it was a key/value pair, inside an inline `parent`, or as a table where it began with a header); a new one
// goes after the other members of `parent`; a missing `parent` is added at the end as a table.
std::string set_toml_entry(std::string_view text, const toml::table& tree, std::string_view parent,
                           std::string_view name, const TomlEntry& entry);

// The text without `parent.name`, and without `parent` when nothing else remains in it; none when there is no
// such entry.
std::optional<std::string> remove_toml_entry(std::string_view text, const toml::table& tree, std::string_view parent,
                                             std::string_view name);

}  // namespace zantrove::setup
