/*
 * Turns the session record into TOML text and back, and loads it from the state folder.
 * load_session_file finds the path, reads the text and hands it to parse_session_toml;
 * session_record pairs that with render_session_toml for writing. Both directions spell out the
 * same key names, so a key must be changed in both. profile_from_workos_user builds the user part
 * of the record from a WorkOS reply.
 */
#include "apps/service/src/auth/session_file.hpp"

#include <toml++/toml.h>

#include "apps/service/src/records/record_file.hpp"
#include "apps/service/src/records/toml_types.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"
#include "packages/base/src/toml_write.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionFileName = "session.toml";

void append_line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " = ";
    append_toml_string(out, value, "a value");
    out += '\n';
}

// A missing key fails only when it is required, but a value of the wrong type fails for optional
// keys too. The error position is the table's for a missing key and the value's for a wrong type.
std::optional<std::string> read_string(const toml::table& table, std::string_view key, bool required,
                                       std::string_view record) {
    const toml::node* node = table.get(key);
    if (!node) {
        if (required) {
            throw DecodeError("missing field `" + std::string(key) + "` in " + std::string(record) +
                              toml_position(table.source()));
        }
        return std::nullopt;
    }
    if (!node->is_string()) {
        throw DecodeError("invalid type: " + std::string(toml_type_name(node->type())) +
                          ", expected a string for key `" + std::string(key) + "`" + toml_position(node->source()));
    }
    return node->as_string()->get();
}

}  // namespace

std::string render_session_toml(const SessionFile& record) {
    std::string out;
    // The top-level keys must be written before `[user]`: in TOML a key after a table header
    // belongs to that table, so parse_session_toml would no longer find it.
    if (record.workspace_id) append_line(out, "workspaceId", *record.workspace_id);
    if (record.sign_in_error) append_line(out, "signInError", *record.sign_in_error);
    if (record.user) {
        if (!out.empty()) out += '\n';
        out += "[user]\n";
        append_line(out, "id", record.user->id);
        append_line(out, "email", record.user->email);
        if (record.user->name) append_line(out, "name", *record.user->name);
    }
    return out;
}

SessionFile parse_session_toml(std::string_view text) {
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& error) {
        // Callers see DecodeError for bad syntax as well as for wrong shapes, without depending on
        // the TOML library's own exception.
        throw DecodeError(std::string(error.description()) + toml_position(error.source()));
    }
    // An empty text parses to an empty table and ends as the empty record, matching what
    // render_session_toml writes for one.
    SessionFile record;
    if (const toml::node* user = table.get("user")) {
        if (!user->is_table()) {
            throw DecodeError("invalid type: " + std::string(toml_type_name(user->type())) +
                              ", expected struct Profile for key `user`" + toml_position(user->source()));
        }
        const toml::table& fields = *user->as_table();
        Profile profile;
        // With `required` set, read_string either throws or returns a value, so the result can be
        // dereferenced directly. The optional name below is kept as it comes.
        profile.id = *read_string(fields, "id", true, "struct Profile");
        profile.email = *read_string(fields, "email", true, "struct Profile");
        profile.name = read_string(fields, "name", false, "struct Profile");
        record.user = std::move(profile);
    }
    record.workspace_id = read_string(table, "workspaceId", false, "struct SessionFile");
    record.sign_in_error = read_string(table, "signInError", false, "struct SessionFile");
    return record;
}

fs::path session_file_path(const fs::path& state_dir) {
    return state_dir / kSessionFileName;
}

SessionFile load_session_file(const fs::path& state_dir) {
    fs::path path = session_file_path(state_dir);
    // Reading and parsing are wrapped separately, so the message tells an unreadable file from a
    // malformed one.
    std::optional<std::string> text = with_context("Failed to read zantrove session file " + path.string() + ".",
                                                   [&] { return read_record_file(path); });
    if (!text) return {};
    return with_context("Failed to parse zantrove session file " + path.string() + ".",
                        [&] { return parse_session_toml(*text); });
}

Profile profile_from_workos_user(const WorkosUser& user) {
    Profile profile{user.id, user.email, std::nullopt};
    std::string name;
    // First name " A " and last name "B " give "A B"; " A " with a blank last name gives "A",
    // without a trailing blank.
    for (const auto& part : {user.first_name, user.last_name}) {
        if (!part) continue;
        // Text that is not UTF-8 skips the trimming and is joined as it came.
        std::string_view trimmed = is_utf8_text(*part) ? trim_unicode_whitespace(*part) : std::string_view(*part);
        if (trimmed.empty()) continue;
        if (!name.empty()) name += ' ';
        name += trimmed;
    }
    // With no usable part the name stays absent instead of empty, so no `name` line is rendered.
    if (!name.empty()) profile.name = std::move(name);
    return profile;
}

}  // namespace zantrove
