#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zantrove::setup::testing {

// Choices read from bytes (a fuzzer's input or random bytes): each choice takes one byte; 0 once they run out.
class Choices {
public:
    explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t pick(std::size_t count);
    bool chance(std::size_t one_in) { return pick(one_in) == 0; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

// A generated Codex configuration: whole lines in order, each tagged with what it is to the `zantrove` entry.
struct DocumentPiece {
    enum class Role {
        other,          // outside the entry
        entry,          // defines the entry (a header of it or under it, or a key/value pair under it)
        parent_header,  // [mcp_servers]
        inline_parent,  // mcp_servers = { ... }
    };
    std::string text;
    Role role = Role::other;
    // inline_parent: the statement without the entry's members (each goes with the separator before it, the first
    // with the one after it); "mcp_servers = {}" when only the entry was there.
    std::string without_entry;
};

struct GeneratedDocument {
    std::vector<DocumentPiece> pieces;
    bool other_servers = false;  // mcp_servers holds servers besides the entry

    std::string text() const;
};

// A document of random layout: comments, blank lines, CRLF or LF, every string kind, multi-line arrays, unrelated
// tables, other servers, and the entry (or none) as a table, dotted keys, an inline table, or sub-tables only.
// It is not always valid TOML (check_toml_edits skips those).
GeneratedDocument generate_codex_document(Choices& choices);

// Sets and removes the entry with the editor and checks each result: it reads back as the intended change and
// every byte outside the entry is kept. Answers the first violation, or none; `skipped` is set when the document
// was not valid TOML.
std::optional<std::string> check_toml_edits(const GeneratedDocument& document, std::string_view command, bool& skipped);

}  // namespace zantrove::setup::testing
