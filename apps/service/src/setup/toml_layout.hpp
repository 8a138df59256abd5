#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantrove::setup {

// Where something lies in the scanned text: bytes [begin, end).
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A key as written: its decoded parts ("a"."b c".d gives a, b c, d) and where each part is written.
struct TomlKey {
    std::vector<std::string> parts;
    std::vector<TextSpan> spans;
};

// One member of an inline table: its key and the span from the key's first byte to the value's last.
struct TomlInlineMember {
    TomlKey key;
    TextSpan span;
};

// An inline table value: the positions of its braces and its members in order.
struct TomlInlineTable {
    std::size_t open = 0;   // the "{"
    std::size_t close = 0;  // the "}"
    std::vector<TomlInlineMember> members;
};

// A table header ([a.b] or [[a.b]]) or a key/value pair, with the whole lines it takes: from the start of its first
// line (indentation included) to just past the line end of its last line (its comment included), or to the end of
// the text. Blank lines and comment lines between statements belong to no statement.
struct TomlStatement {
    enum class Kind { table_header, array_header, key_value };

    Kind kind = Kind::key_value;
    TextSpan lines;
    TomlKey key;
    // The full path the statement defines: the header's key, or the current table's path followed by the key.
    std::vector<std::string> path;
    // Key/value pairs: how many leading parts of `path` come from the table header above it.
    std::size_t table_depth = 0;
    TextSpan value;
    std::optional<TomlInlineTable> inline_table;  // when the value is an inline table
};

// The statements of a TOML text in their order, and the line end the text uses ("\r\n" when its first line ends
// so, else "\n").
struct TomlLayout {
    std::vector<TomlStatement> statements;
    std::string newline = "\n";
};

// Scans the layout of a text that a TOML reader accepted already; throws DecodeError when the text is not laid out
// as TOML (which such a text never is).
TomlLayout scan_toml_layout(std::string_view text);

}  // namespace zantrove::setup
