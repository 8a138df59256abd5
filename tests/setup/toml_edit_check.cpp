/*
 * Turns a stream of choices into a TOML document and checks the editor's set and remove on it.
 * Builder appends pieces tagged with a role, so the bytes an edit has to keep can be computed from
 * the tags. Root statements go straight into the document, while tables are gathered as sections
 * and shuffled in after them. check_toml_edits then judges both edits of the document in two ways:
 * the result has to parse to a tree changed by hand, and its bytes have to agree with the pieces
 * that should remain. A wrong role therefore shows up as an editor failure.
 */
#include "tests/setup/toml_edit_check.hpp"

#include <algorithm>
#include <utility>

#include <toml++/toml.h>

#include "apps/service/src/setup/toml_editor.hpp"
#include "packages/base/src/toml_write.hpp"

namespace zantrove::setup::testing {

namespace {

using Role = DocumentPiece::Role;

// Several values hold characters that mean structure elsewhere: # and brackets inside strings, a
// brace inside a quoted member, a comment inside an array. An editor that scans without tracking
// strings would cut in the wrong place. The multi-line values contain a bare LF even in a CRLF
// document.
constexpr std::string_view kValues[] = {
    "\"plain\"",
    "\"a # not a comment, [not] a table\"",
    "'C:\\literal\\path'",
    "\"esc \\\" \\\\ \\u00e9 \\n\"",
    "\"\"\"multi\nline \"\" quotes\"\"\"\"",
    "'''raw\n''lines'''",
    "[1, 2,\n  3, # inside\n]",
    "[ \"a\", 'b', [ 1 ], { x = 1 } ]",
    "{ a = 1, b = \"}\" }",
    "1979-05-27 07:32:00Z",
    "1979-05-27",
    "07:32:00",
    "1_000",
    "+inf",
    "0x1F",
    "-3.5e+2",
    "true",
    "[]",
    "{}",
};

// end() and trivia() index this with pick(4), so that number has to change together with the list.
constexpr std::string_view kComments[] = {"# a comment", "#", "# [mcp_servers.zantrove] in a comment", "## ünïcode"};

std::string_view value(Choices& c) {
    return kValues[c.pick(std::size(kValues))];
}

// A key part written in one of its forms.
std::string key_part(Choices& c, std::string_view bare) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Outcomes 3 to 6 leave the key bare. All the forms spell the same key, so the editor has to
    // match decoded keys, not their text.
    switch (c.pick(7)) {
        case 0:
            return "\"" + std::string(bare) + "\"";
        case 1:
            return "'" + std::string(bare) + "'";
        case 2: {
            // The first letter as a \u escape.
            auto first = static_cast<unsigned char>(bare[0]);
            return std::string("\"\\u00") + kHex[first >> 4] + kHex[first & 15] + std::string(bare.substr(1)) + "\"";
        }
        default:
            return std::string(bare);
    }
}

std::string dot(Choices& c) {
    return c.chance(5) ? " . " : ".";
}

std::string key_path(Choices& c, std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += dot(c);
        out += key_part(c, part);
    }
    return out;
}

class Builder {
public:
    // The first byte fixes the line end for the whole document: a multiple of 4, or no byte at
    // all, gives CRLF.
    explicit Builder(Choices& choices) : c_(choices), nl_(choices.chance(4) ? "\r\n" : "\n") {}

    // The line ending of a statement: an optional comment and the line end.
    std::string end() {
        std::string out;
        if (c_.chance(4)) out += std::string(c_.pick(2) ? " " : "\t") + std::string(kComments[c_.pick(4)]);
        return out + nl_;
    }

    std::string indent() { return c_.chance(6) ? "  " : ""; }

    void add(std::string text, Role role) { doc_.pieces.push_back({std::move(text), role, {}}); }

    // Blank and comment lines are pieces of their own with role other, so those that follow an
    // entry statement have to survive its removal.
    void trivia() {
        for (std::size_t n = c_.pick(3); n > 0; --n) {
            add(c_.pick(2) ? nl_ : indent() + std::string(kComments[c_.pick(4)]) + nl_, Role::other);
        }
    }

    // A value may span several lines, yet the statement stays one piece and is kept or dropped
    // whole, with its trailing comment.
    void line(const std::string& key, std::string_view val, Role role) {
        add(indent() + key + (c_.chance(5) ? "=" : " = ") + std::string(val) + end(), role);
        trivia();
    }

    // The running counter keeps keys distinct, because a repeated key would make the document
    // invalid.
    void unrelated_values(std::string_view prefix) {
        for (std::size_t n = c_.pick(3); n > 0; --n) {
            line(std::string(prefix) + "k" + std::to_string(counter_++), value(c_), Role::other);
        }
    }

    // Other servers have to get their names here: the flag it sets decides whether mcp_servers
    // should outlive the entry.
    std::string other_server() {
        doc_.other_servers = true;
        return "srv" + std::to_string(counter_++);
    }

    void entry_body() {
        static constexpr std::string_view kEntryKeys[] = {"command", "args", "enabled", "startup_timeout_sec"};
        for (std::size_t n = c_.pick(3); n > 0; --n) {
            line(std::string(kEntryKeys[c_.pick(4)]) + std::to_string(counter_++), value(c_), Role::entry);
        }
    }

    void inline_parent() {
        DocumentPiece piece;
        piece.role = Role::inline_parent;
        // The flag marks members of the entry, which are left out of without_entry.
        std::vector<std::pair<std::string, bool>> members;
        for (std::size_t n = c_.pick(3); n > 0; --n)
            members.emplace_back(other_server() + " = { command = \"o\" }", false);
        // Outcome 2 adds no entry, which leaves other servers only or an empty table.
        switch (c_.pick(3)) {
            case 0:
                members.emplace_back(key_part(c_, "zantrove") + " = { command = \"old\", env = { A = \"1\" } }", true);
                break;
            case 1:
                members.emplace_back(key_part(c_, "zantrove") + dot(c_) + "command = \"old\"", true);
                members.emplace_back("zantrove.args = [\"x\"]", true);
                break;
        }
        if (!members.empty()) {
            // Rotation can put the entry anywhere and can even part its two dotted members: srv0,
            // command, args rotated by 2 becomes args, srv0, command.
            std::rotate(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(c_.pick(members.size())),
                        members.end());
        }
        std::string head = key_part(c_, "mcp_servers") + " = {";
        std::string text = head;
        std::string kept = head;
        bool any_kept = false;
        for (std::size_t i = 0; i < members.size(); ++i) {
            std::string separator = i == 0 ? " " : c_.chance(3) ? "," : ", ";
            text += separator + members[i].first;
            if (!members[i].second) {
                // A separator goes with the member after it. From A, Z, B with Z the entry, this
                // keeps A, then the separator before B. From Z, A, B it starts A with a plain
                // space, as nothing was kept before it.
                kept += (any_kept ? separator : " ") + members[i].first;
                any_kept = true;
            }
        }
        // Drawn once for both versions; a second call could pick another comment and make them
        // differ outside the entry.
        std::string line_end = end();
        piece.text = text + (members.empty() ? "}" : " }") + line_end;
        piece.without_entry = kept + (any_kept ? " }" : "}") + line_end;
        doc_.pieces.push_back(std::move(piece));
        trivia();
    }

    void dotted_parent(bool& entry_dotted) {
        std::size_t others = c_.pick(3);
        std::size_t form = c_.pick(3);
        // Only dotted keys leave the entry open to a later sub-table header; TOML does not let an
        // inline table be extended.
        entry_dotted = form == 1;
        for (std::size_t i = 0; i < others + 1; ++i) {
            // With two other servers the entry stands between them (index 1); with one or none it
            // comes first (index 0). Form 2 writes no entry.
            if (i == others / 2 && form == 0) {
                line(key_path(c_, {"mcp_servers", "zantrove"}), "{ command = \"old\" }", Role::entry);
            } else if (i == others / 2 && form == 1) {
                line(key_path(c_, {"mcp_servers", "zantrove", "command"}), "\"old\"", Role::entry);
                line(key_path(c_, {"mcp_servers", "zantrove", "env", "A"}), "\"1\"", Role::entry);
            }
            if (i < others) line(key_path(c_, {"mcp_servers", other_server(), "command"}), "\"o\"", Role::other);
        }
    }

    struct Section {
        std::vector<DocumentPiece> pieces;
    };

    // Collects the pieces added while `fill` runs into a section of their own.
    template <typename Fill>
    Section section(Fill&& fill) {
        // `fill` may only append: whatever lies past `start` is taken out again and held until
        // build() has shuffled the sections. This keeps a header and its body together.
        std::size_t start = doc_.pieces.size();
        fill();
        Section s;
        s.pieces.assign(doc_.pieces.begin() + static_cast<std::ptrdiff_t>(start), doc_.pieces.end());
        doc_.pieces.resize(start);
        return s;
    }

    void header(const std::string& key, bool array, Role role) {
        std::string text = indent() + (array ? "[[" : "[") + (c_.chance(6) ? " " : "") + key + (array ? "]]" : "]");
        add(text + end(), role);
        trivia();
    }

    GeneratedDocument build() {
        if (c_.chance(8)) add("\xEF\xBB\xBF", Role::other);  // a byte order mark
        trivia();
        // Root keys have to precede the first header, since a key after a header belongs to that
        // table. The inline and dotted parents are written directly for the same reason.
        unrelated_values("");
        std::vector<Section> sections;
        bool entry_dotted = false;
        switch (c_.pick(4)) {
            case 1:
                inline_parent();
                break;
            case 2:
                dotted_parent(entry_dotted);
                if (entry_dotted && c_.pick(2)) {
                    sections.push_back(section([&] {
                        header(key_path(c_, {"mcp_servers", "zantrove", "sub"}), false, Role::entry);
                        entry_body();
                    }));
                }
                if (c_.pick(2)) {
                    sections.push_back(section([&] {
                        header(key_path(c_, {"mcp_servers", other_server()}), false, Role::other);
                        unrelated_values("");
                    }));
                }
                break;
            case 3:
                sections = server_sections();
                break;
        }
        for (std::size_t n = c_.pick(3); n > 0; --n) {
            bool array = c_.chance(3);
            // [[hooks]] may repeat, as each one adds an element, but a plain table may not be
            // defined twice and so gets a number.
            std::string name = array ? "hooks" : "profile" + std::to_string(counter_++);
            sections.push_back(section([&] {
                header(name, array, Role::other);
                // Under [profile4] the prefixed key means profile4.mcp_servers.k5, not the root
                // mcp_servers, so the editor has to leave it alone.
                unrelated_values(c_.chance(3) ? "mcp_servers." : "");
            }));
        }
        // Tables may come in any order.
        for (std::size_t i = sections.size(); i > 1; --i)
            std::swap(sections[i - 1], sections[c_.pick(i)]);
        for (Section& s : sections) {
            for (DocumentPiece& piece : s.pieces)
                doc_.pieces.push_back(std::move(piece));
        }
        if (!doc_.pieces.empty() && c_.chance(4)) {
            // The last line without its line end.
            DocumentPiece& last = doc_.pieces.back();
            // A piece that is nothing but a line end is left alone, as cutting it would leave an
            // empty piece.
            if (last.text.ends_with(nl_) && last.text != nl_) {
                last.text.resize(last.text.size() - nl_.size());
                // Both versions have to lose the line end, or the expected bytes would end
                // differently from the input.
                if (last.role == Role::inline_parent) last.without_entry.resize(last.without_entry.size() - nl_.size());
            }
        }
        // Moves the document out, so a Builder can build only once.
        return std::move(doc_);
    }

    std::vector<Section> server_sections() {
        std::vector<Section> sections;
        std::size_t form = c_.pick(5);  // 0 none, 1 own table, 2 dotted in [mcp_servers], 3 inline there, 4 sub-tables
        // Forms 2 and 3 write their keys under [mcp_servers] and need its header; elsewhere it is
        // optional, as a deeper header creates the parent implicitly.
        bool parent = form == 2 || form == 3 || c_.pick(2);
        if (parent) {
            sections.push_back(section([&] {
                header(key_part(c_, "mcp_servers"), false, Role::parent_header);
                for (std::size_t n = c_.pick(2); n > 0; --n)
                    line(other_server(), "{ command = \"o\" }", Role::other);
                if (form == 2) {
                    line(key_path(c_, {"zantrove", "command"}), "\"old\"", Role::entry);
                    line(key_path(c_, {"zantrove", "env", "B"}), "2", Role::entry);
                } else if (form == 3) {
                    line(key_part(c_, "zantrove"), "{ command = \"old\" }", Role::entry);
                }
                if (c_.pick(2)) line(other_server() + ".command", "\"o\"", Role::other);
            }));
        }
        for (std::size_t n = c_.pick(3); n > 0; --n) {
            sections.push_back(section([&] {
                header(key_path(c_, {"mcp_servers", other_server()}), false, Role::other);
                unrelated_values("");
            }));
        }
        if (form == 1) {
            sections.push_back(section([&] {
                header(key_path(c_, {"mcp_servers", "zantrove"}), false, Role::entry);
                entry_body();
            }));
        }
        if (form == 1 || form == 2 || form == 4) {
            // Form 4 has to write env, as the entry then exists through sub-tables alone. After
            // form 2, whose env.B already made that table, the header defines it again, which TOML
            // forbids; the document is skipped if the parser rejects it.
            if (c_.pick(2) || form == 4) {
                sections.push_back(section([&] {
                    header(key_path(c_, {"mcp_servers", "zantrove", "env"}), false, Role::entry);
                    entry_body();
                }));
            }
            for (std::size_t n = c_.pick(3); n > 0; --n) {
                sections.push_back(section([&] {
                    header(key_path(c_, {"mcp_servers", "zantrove", "tools"}), true, Role::entry);
                    entry_body();
                }));
            }
        }
        return sections;
    }

private:
    Choices& c_;
    std::string nl_;
    GeneratedDocument doc_;
    int counter_ = 0;
};

// `keep` is a plain function pointer, so its lambdas cannot capture; other_servers is passed in
// instead.
std::string concat(const GeneratedDocument& document, bool (*keep)(const DocumentPiece&, bool other_servers)) {
    std::string out;
    for (const DocumentPiece& piece : document.pieces) {
        if (keep(piece, document.other_servers)) out += piece.text;
    }
    return out;
}

// Whether `kept` is `edited` with one stretch taken out (the new entry); answers that stretch.
std::optional<std::string> inserted(std::string_view edited, std::string_view kept) {
    if (edited.size() < kept.size()) return std::nullopt;
    std::size_t prefix = 0;
    while (prefix < kept.size() && edited[prefix] == kept[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // The suffix may only use what the prefix left of `kept`, so no byte counts twice. For kept aa
    // and edited aaa the prefix takes 2, the suffix 0, and the stretch is a. Equal texts answer an
    // empty stretch, which still counts as a match.
    while (suffix < kept.size() - prefix && edited[edited.size() - 1 - suffix] == kept[kept.size() - 1 - suffix])
        ++suffix;
    if (prefix + suffix != kept.size()) return std::nullopt;
    return std::string(edited.substr(prefix, edited.size() - prefix - suffix));
}

std::optional<toml::table> read(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Whether `text` is TOML that reads as `expected`.
bool reads_as(std::string_view text, const toml::table& expected) {
    const std::optional<toml::table> tree = read(text);
    // Trees compare by value, so layout and comments do not matter here; the byte checks cover
    // those.
    return tree && *tree == expected;
}

std::string describe(std::string_view what, std::string_view input, std::string_view output) {
    return std::string(what) + "\n--- input ---\n" + std::string(input) + "\n--- output ---\n" + std::string(output);
}

// The pieces outside the entry (and without mcp_servers' own pieces when it is emptied), and the inline parent's
// position.
struct Expectation {
    std::string before_inline;
    std::string after_inline;
    // Points into the document given to inline_split, which has to outlive it; null when there is
    // no inline parent.
    const DocumentPiece* inline_piece = nullptr;
};

// Roles of the other pieces can be ignored, because the generator puts no entry pieces beside an
// inline parent.
Expectation inline_split(const GeneratedDocument& document) {
    Expectation e;
    for (const DocumentPiece& piece : document.pieces) {
        if (piece.role == Role::inline_parent) {
            e.inline_piece = &piece;
        } else {
            (e.inline_piece ? e.after_inline : e.before_inline) += piece.text;
        }
    }
    return e;
}

}  // namespace

std::size_t Choices::pick(std::size_t count) {
    // A single option costs no byte, so later choices do not shift.
    if (count <= 1) return 0;
    // Once the bytes are gone, chance() is true and the loops counted by pick() run zero times, so
    // generation winds down.
    if (next_ >= bytes_.size()) return 0;
    return bytes_[next_++] % count;
}

std::string GeneratedDocument::text() const {
    std::string out;
    for (const DocumentPiece& piece : pieces)
        out += piece.text;
    return out;
}

GeneratedDocument generate_codex_document(Choices& choices) {
    return Builder(choices).build();
}

std::optional<std::string> check_toml_edits(const GeneratedDocument& document, std::string_view command,
                                            bool& skipped) {
    const std::string text = document.text();
    std::optional<toml::table> tree = read(text);
    skipped = !tree || (tree->contains("mcp_servers") && !tree->get("mcp_servers")->is_table());
    if (skipped) return std::nullopt;

    std::string quoted;
    append_toml_string(quoted, command, "command");
    // The editor takes values as TOML source text, while the comparison needs nodes; `entry` and
    // `entry_table` have to describe the same four values.
    const TomlEntry entry{{"command", quoted}, {"args", "[\"mcp\"]"}, {"enabled", "true"}, {"required", "false"}};
    const toml::table entry_table{
        {"command", std::string(command)}, {"args", toml::array{"mcp"}}, {"enabled", true}, {"required", false}};

    toml::table without = *tree;
    bool had_entry = false;
    if (toml::table* servers = without.get_as<toml::table>("mcp_servers")) {
        had_entry = servers->erase("zantrove") > 0;
        // An mcp_servers emptied by this erase is expected to go too; one that was empty from the
        // start stays.
        if (servers->empty() && had_entry) without.erase("mcp_servers");
    }
    Expectation split = inline_split(document);

    // Setting.
    std::string set;
    try {
        set = set_toml_entry(text, *tree, "mcp_servers", "zantrove", entry);
    } catch (const std::exception& e) {
        return describe(std::string("set failed: ") + e.what(), text, "");
    }
    toml::table expected_set = *tree;
    if (!expected_set.contains("mcp_servers")) expected_set.insert("mcp_servers", toml::table());
    // Replaces the entry instead of merging, so an old env or tools has to be gone from the
    // result.
    expected_set.get_as<toml::table>("mcp_servers")->insert_or_assign("zantrove", entry_table);
    if (!reads_as(set, expected_set)) return describe("set reads back wrong", text, set);
    std::string kept = split.inline_piece
                           ? split.before_inline + split.inline_piece->without_entry + split.after_inline
                           : concat(document, [](const DocumentPiece& p, bool) { return p.role != Role::entry; });
    // The new text may stand anywhere but has to be one unbroken stretch; what it says was checked
    // by the parse above.
    if (!inserted(set, kept)) return describe("set changed bytes outside the entry", text, set);

    // Removing.
    std::optional<std::string> removed;
    try {
        removed = remove_toml_entry(text, *tree, "mcp_servers", "zantrove");
    } catch (const std::exception& e) {
        return describe(std::string("remove failed: ") + e.what(), text, "");
    }
    // An absent entry has to be answered with no text, not with an unchanged copy.
    if (removed.has_value() != had_entry) return describe("remove found the wrong entry", text, removed.value_or(""));
    if (removed) {
        if (!reads_as(*removed, without)) return describe("remove reads back wrong", text, *removed);
        // Without other servers the inline statement goes whole, trailing comment included, and so
        // does the [mcp_servers] header. Comment lines below that header stay.
        std::string expected =
            split.inline_piece
                ? split.before_inline + (document.other_servers ? split.inline_piece->without_entry : "") +
                      split.after_inline
                : concat(document, [](const DocumentPiece& p, bool other_servers) {
                      return p.role != Role::entry && (other_servers || p.role != Role::parent_header);
                  });
        if (*removed != expected) return describe("remove changed bytes outside the entry", text, *removed);
    }

    // Removing what was set leaves the document without the entry.
    try {
        // expected_set can serve as the tree of `set` because reads_as has shown the two equal.
        std::optional<std::string> round = remove_toml_entry(set, expected_set, "mcp_servers", "zantrove");
        toml::table& expected_round = without;
        // Removal drops an emptied mcp_servers even if the document began with an empty one, so
        // the round trip does not restore it.
        if (const toml::table* servers = tree->get_as<toml::table>("mcp_servers"); servers && servers->empty()) {
            expected_round.erase("mcp_servers");
        }
        if (!round || !reads_as(*round, expected_round)) {
            return describe("removing the set entry reads back wrong", set, round.value_or(""));
        }
    } catch (const std::exception& e) {
        return describe(std::string("removing the set entry failed: ") + e.what(), set, "");
    }
    return std::nullopt;
}

}  // namespace zantrove::setup::testing
