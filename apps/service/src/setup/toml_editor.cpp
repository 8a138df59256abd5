/*
 * Edits TOML source by byte ranges, so that comments, spacing and order outside the touched
 * statements are copied unchanged. Setting and removing follow one path: scan the layout, collect
 * replacements, let apply splice them in, then let check parse the result and compare it with the
 * same change made on the parsed tree. A misjudged layout thus ends in an error and not in a
 * damaged file. The tree must come from the very text passed along with it, or that comparison
 * fails.
 */
#include "apps/service/src/setup/toml_editor.hpp"

#include <algorithm>
#include <cstddef>

#include "apps/service/src/setup/toml_layout.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::setup {

namespace {

// The range is half open, in bytes of the original text. Equal ends insert without removing, and
// an empty text deletes.
struct Replacement {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

// Offsets refer to the original text, so the replacements are applied in one pass from front to
// back. Replacing 1 to 3 of abcdef by X copies a, adds X and goes on at d, giving aXdef.
std::string apply(std::string_view text, std::vector<Replacement> replacements) {
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
    std::string out;
    std::size_t done = 0;
    for (const Replacement& r : replacements) {
        // Overlapping ranges would drop or repeat text, so they are refused; ranges that merely
        // touch are allowed.
        if (r.begin < done) throw Error("the edited TOML text does not read back as the intended change");
        out.append(text.substr(done, r.begin - done));
        out += r.text;
        done = r.end;
    }
    out.append(text.substr(done));
    return out;
}

// Matches the parent itself as well as everything below it.
bool under(const std::vector<std::string>& path, std::string_view parent) {
    return !path.empty() && path[0] == parent;
}

// With mcp_servers and zantrove, [mcp_servers.zantrove.env] matches and a plain [mcp_servers] does
// not.
bool under(const std::vector<std::string>& path, std::string_view parent, std::string_view name) {
    return path.size() >= 2 && path[0] == parent && path[1] == name;
}

std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) {
    return text.substr(begin, end - begin);
}

std::string inline_entry(const TomlEntry& entry) {
    std::string out = "{ ";
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (i > 0) out += ", ";
        out += entry[i].first + " = " + entry[i].second;
    }
    return out + " }";
}

// The prefix makes dotted pairs: `mcp_servers.zantrove.` turns the key enabled into
// `mcp_servers.zantrove.enabled = true`. An empty prefix gives the lines that follow a header.
std::string entry_lines(std::string_view prefix, const TomlEntry& entry, std::string_view newline) {
    std::string out;
    for (const auto& [key, value] : entry) {
        out += prefix;
        out += key + " = " + value;
        out += newline;
    }
    return out;
}

// A path of one part means a pair at the root, such as `mcp_servers = { ... }`. TOML does not let
// an inline table be extended elsewhere, so this one statement holds all its members.
const TomlStatement* inline_parent(const TomlLayout& layout, std::string_view parent) {
    for (const TomlStatement& statement : layout.statements) {
        if (statement.kind == TomlStatement::Kind::key_value && statement.path.size() == 1 &&
            statement.path[0] == parent && statement.inline_table) {
            return &statement;
        }
    }
    return nullptr;
}

// The members of an inline table again, from the original text: those not kept are left out (with the separator
// before them), `replaced` stands for the member it names, and `appended` goes last.
Replacement rebuild_inline(std::string_view text, const TomlInlineTable& table, const std::vector<bool>& keep,
                           std::optional<std::pair<std::size_t, std::string>> replaced, const std::string& appended) {
    // Dropping b from `{ a = 1, b = 2, c = 3 }` copies the leading space, a, the separator between
    // b and c, c and the trailing space, giving `{ a = 1, c = 3 }`.
    const auto& members = table.members;
    std::string out;
    bool first = true;
    // Without members there are no spans to take the spacing from.
    if (members.empty()) {
        out = " " + appended + " ";
    } else {
        out = slice(text, table.open + 1, members.front().span.begin);
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!keep[i]) continue;
            // The first member kept gets no separator, so dropping the front members leaves no
            // leading comma.
            if (!first) out += slice(text, members[i - 1].span.end, members[i].span.begin);
            if (replaced && replaced->first == i) {
                out += replaced->second;
            } else {
                out += slice(text, members[i].span.begin, members[i].span.end);
            }
            first = false;
        }
        if (!appended.empty()) out += (first ? "" : ", ") + appended;
        out += slice(text, members.back().span.end, table.close);
    }
    return {table.open + 1, table.close, std::move(out)};
}

// Where a new member of a table `parent` goes: after the last statement of the last section whose header is
// `parent` or lies under it; none when no header is.
std::optional<std::size_t> end_of_last_section(const TomlLayout& layout, std::string_view parent) {
    // The last section is sought because a header placed earlier would take over the keys that
    // follow it. With [mcp_servers.a], [other] and [mcp_servers.b], the position is behind the
    // last pair of b.
    std::optional<std::size_t> end;
    bool in_section = false;
    for (const TomlStatement& statement : layout.statements) {
        if (statement.kind != TomlStatement::Kind::key_value) {
            in_section = under(statement.path, parent);
            if (in_section) end = statement.lines.end;
        } else if (in_section) {
            end = statement.lines.end;
        }
    }
    return end;
}

std::string line_break_before(std::string_view text, std::size_t position, std::string_view newline) {
    // Only the end of the text can lack a line break; anything added there would otherwise join
    // the last line.
    bool open_line = position == text.size() && !text.empty() && text.back() != '\n';
    return open_line ? std::string(newline) : std::string();
}

// Values are compared, not spelling, so lost comments would go unnoticed here. Text that no longer
// parses leaves `same` false and ends in the same error as a wrong value.
void check(std::string_view edited, const toml::table& expected) {
    bool same = false;
    try {
        same = toml::parse(edited) == expected;
    } catch (const toml::parse_error&) {
    }
    if (!same) throw Error("the edited TOML text does not read back as the intended change");
}

}  // namespace

// Four shapes are told apart: the parent is an inline table, the entry already exists in some
// form, the parent is absent, or the parent exists without the entry. An existing entry is
// replaced whole, so keys that are not in `entry` disappear.
std::string set_toml_entry(std::string_view text, const toml::table& tree, std::string_view parent,
                           std::string_view name, const TomlEntry& entry) {
    TomlLayout layout = scan_toml_layout(text);
    const std::string& nl = layout.newline;
    std::vector<Replacement> edits;

    if (const TomlStatement* holder = inline_parent(layout, parent)) {
        const auto& members = holder->inline_table->members;
        std::vector<bool> keep(members.size(), true);
        std::optional<std::pair<std::size_t, std::string>> replaced;
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Dotted keys can spread the entry over several members, as in `{ zantrove.command =
            // "x", zantrove.enabled = true }`. The first is replaced by the full entry and the
            // others are dropped, since a second definition would be a duplicate key.
            if (members[i].key.parts[0] != name) continue;
            if (replaced) {
                keep[i] = false;
            } else {
                // The name is copied as written, so a quoted key stays quoted.
                const TextSpan& key = members[i].key.spans[0];
                replaced.emplace(i, std::string(slice(text, key.begin, key.end)) + " = " + inline_entry(entry));
            }
        }
        std::string appended = replaced ? "" : std::string(name) + " = " + inline_entry(entry);
        edits.push_back(rebuild_inline(text, *holder->inline_table, keep, std::move(replaced), appended));
    } else {
        // Gathers the entry's header, its pairs and its subtables in text order. The first one's
        // place is reused for the new entry and the rest are deleted.
        std::vector<const TomlStatement*> defining;
        for (const TomlStatement& statement : layout.statements) {
            if (under(statement.path, parent, name)) defining.push_back(&statement);
        }
        if (!defining.empty()) {
            const TomlStatement& first = *defining.front();
            std::string replacement;
            if (first.kind == TomlStatement::Kind::table_header && first.path.size() == 2) {
                // The entry's own header stays as written; its keys follow it.
                replacement = std::string(slice(text, first.lines.begin, first.lines.end));
                // A header on the last line may have no line break, and TOML does not allow a pair
                // on the same line as a header.
                replacement += line_break_before(text, first.lines.end, nl) + entry_lines("", entry, nl);
            } else if (first.kind == TomlStatement::Kind::key_value) {
                // A pair defines the entry first only at the root or under [parent], before any header of it.
                if (first.table_depth > 1)
                    throw Error("the edited TOML text does not read back as the intended change");
                const TomlKey& key = first.key;
                // The key is relative to its table. At the root, `mcp_servers.zantrove.command`
                // has depth 0, so the name is part 1; under [mcp_servers], `zantrove.command` has
                // depth 1, so it is part 0. The check above keeps this subtraction from wrapping
                // around.
                std::size_t name_part = 1 - first.table_depth;
                replacement = std::string(slice(text, first.lines.begin, key.spans[0].begin));
                replacement += slice(text, key.spans[0].begin, key.spans[name_part].end);
                replacement += " = " + inline_entry(entry) + nl;
            } else {
                // The first mention is some other header, for example [mcp_servers.zantrove.env].
                // Its first two key parts, as spelled there, become the header
                // [mcp_servers.zantrove].
                replacement = "[" + std::string(slice(text, first.key.spans[0].begin, first.key.spans[1].end)) + "]" +
                              nl + entry_lines("", entry, nl);
            }
            edits.push_back({first.lines.begin, first.lines.end, std::move(replacement)});
            for (std::size_t i = 1; i < defining.size(); ++i) {
                edits.push_back({defining[i]->lines.begin, defining[i]->lines.end, ""});
            }
        } else if (!tree.contains(parent)) {
            // After `a = 1` without a line break, this adds the missing break and then an empty
            // line; in an empty text the header comes first.
            std::string added = line_break_before(text, text.size(), nl);
            if (!text.empty()) added += nl;
            added += "[" + std::string(parent) + "]" + nl + nl;
            added += "[" + std::string(parent) + "." + std::string(name) + "]" + nl + entry_lines("", entry, nl);
            edits.push_back({text.size(), text.size(), std::move(added)});
        } else if (std::optional<std::size_t> end = end_of_last_section(layout, parent)) {
            std::string added = line_break_before(text, *end, nl) + nl;
            added += "[" + std::string(parent) + "." + std::string(name) + "]" + nl + entry_lines("", entry, nl);
            edits.push_back({*end, *end, std::move(added)});
        } else {
            // `parent` is made of dotted keys at the root only: add the entry the same way after the last of them.
            const TomlStatement* last = nullptr;
            for (const TomlStatement& statement : layout.statements) {
                // Depth 0 keeps the new pairs ahead of the first header; behind one they would
                // belong to that table.
                if (statement.table_depth == 0 && under(statement.path, parent)) last = &statement;
            }
            if (last == nullptr || last->kind != TomlStatement::Kind::key_value) {
                throw Error("the edited TOML text does not read back as the intended change");
            }
            // The new lines take over the indentation of the pair they follow.
            std::string indentation(slice(text, last->lines.begin, last->key.spans[0].begin));
            std::string prefix = indentation + std::string(parent) + "." + std::string(name) + ".";
            std::string added = line_break_before(text, last->lines.end, nl) + entry_lines(prefix, entry, nl);
            edits.push_back({last->lines.end, last->lines.end, std::move(added)});
        }
    }

    std::string edited = apply(text, std::move(edits));
    // The intended result is built on a copy of the tree, independently of the text edits, so that
    // an error in the spans cannot hide in both.
    toml::table expected = tree;
    if (!expected.contains(parent)) expected.insert(parent, toml::table());
    toml::table* holder = expected.get_as<toml::table>(parent);
    if (holder == nullptr) throw Error("the edited TOML text does not read back as the intended change");
    holder->insert_or_assign(name, toml::parse(entry_lines("", entry, "\n")));
    check(edited, expected);
    return edited;
}

// Answers none when the parent is absent, is not a table or lacks the name, which the caller reads
// as nothing to remove.
std::optional<std::string> remove_toml_entry(std::string_view text, const toml::table& tree, std::string_view parent,
                                             std::string_view name) {
    const toml::table* old_holder = tree.get_as<toml::table>(parent);
    if (old_holder == nullptr || !old_holder->contains(name)) return std::nullopt;
    // When the entry is the parent's sole member, the parent goes too, so no empty table is left
    // behind.
    bool emptied = old_holder->size() == 1;

    TomlLayout layout = scan_toml_layout(text);
    std::vector<Replacement> edits;
    if (const TomlStatement* holder = inline_parent(layout, parent)) {
        const auto& members = holder->inline_table->members;
        std::vector<bool> keep(members.size());
        for (std::size_t i = 0; i < members.size(); ++i)
            keep[i] = members[i].key.parts[0] != name;
        if (emptied) {
            edits.push_back({holder->lines.begin, holder->lines.end, ""});
        } else {
            edits.push_back(rebuild_inline(text, *holder->inline_table, keep, std::nullopt, ""));
        }
    } else {
        for (const TomlStatement& statement : layout.statements) {
            // With only [mcp_servers] and [mcp_servers.zantrove] in the file, both go. If
            // [mcp_servers.other] exists, the [mcp_servers] header and the other entry stay.
            bool remove = emptied ? under(statement.path, parent) : under(statement.path, parent, name);
            if (remove) edits.push_back({statement.lines.begin, statement.lines.end, ""});
        }
    }

    std::string edited = apply(text, std::move(edits));
    toml::table expected = tree;
    // Mirrors the choice made for the text; erasing only the name here would leave an empty parent
    // that the edited text no longer has.
    if (emptied) {
        expected.erase(parent);
    } else {
        expected.get_as<toml::table>(parent)->erase(name);
    }
    check(edited, expected);
    return edited;
}

}  // namespace zantrove::setup
