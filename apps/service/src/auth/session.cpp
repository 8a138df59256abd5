#include "service/auth/session.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "service/diagnostics/log.hpp"
#include "service/platform/file_lock.hpp"
#include "service/platform/fs.hpp"
#include "service/platform/unique_fd.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionFileName = "session.toml";
constexpr const char* kSessionLockName = "session.lock";

void append_toml_string(std::string& out, std::string_view text) {
    if (!is_utf8_text(text)) throw DecodeError("a value is not valid UTF-8");
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " = ";
    append_toml_string(out, value);
    out += '\n';
}

std::string position_of(const toml::source_region& source) {
    return " at line " + std::to_string(source.begin.line) + " column " + std::to_string(source.begin.column);
}

std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        case toml::node_type::table:
            return "table";
        case toml::node_type::array:
            return "array";
        case toml::node_type::date:
            return "date";
        case toml::node_type::time:
            return "time";
        case toml::node_type::date_time:
            return "datetime";
        default:
            return "nothing";
    }
}

std::optional<std::string> read_string(const toml::table& table, std::string_view key, bool required,
                                       std::string_view record) {
    const toml::node* node = table.get(key);
    if (!node) {
        if (required) {
            throw DecodeError("missing field `" + std::string(key) + "` in " + std::string(record) +
                              position_of(table.source()));
        }
        return std::nullopt;
    }
    if (!node->is_string()) {
        throw DecodeError("invalid type: " + std::string(type_name(*node)) + ", expected a string for key `" +
                          std::string(key) + "`" + position_of(node->source()));
    }
    return node->as_string()->get();
}

fs::path session_path(const fs::path& state_dir) {
    return state_dir / kSessionFileName;
}

// The file's bytes, or none when it does not exist.
std::optional<std::string> read_whole_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        throw IoError::last();
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError::last();
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

std::string render_session_toml(const SessionFile& record) {
    std::string out;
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
        throw DecodeError(std::string(error.description()) + position_of(error.source()));
    }
    SessionFile record;
    if (const toml::node* user = table.get("user")) {
        if (!user->is_table()) {
            throw DecodeError("invalid type: " + std::string(type_name(*user)) +
                              ", expected struct Profile for key `user`" + position_of(user->source()));
        }
        const toml::table& fields = *user->as_table();
        Profile profile;
        profile.id = *read_string(fields, "id", true, "struct Profile");
        profile.email = *read_string(fields, "email", true, "struct Profile");
        profile.name = read_string(fields, "name", false, "struct Profile");
        record.user = std::move(profile);
    }
    record.workspace_id = read_string(table, "workspaceId", false, "struct SessionFile");
    record.sign_in_error = read_string(table, "signInError", false, "struct SessionFile");
    return record;
}

SessionFile load_session_file(const fs::path& state_dir) {
    fs::path path = session_path(state_dir);
    std::optional<std::string> text;
    try {
        text = read_whole_file(path);
        if (text && !is_utf8_text(*text)) throw Error("stream did not contain valid UTF-8");
    } catch (...) {
        rethrow_with("Failed to read zantrove session file " + path.string() + ".");
    }
    if (!text) return {};
    return with_context("Failed to parse zantrove session file " + path.string() + ".",
                        [&] { return parse_session_toml(*text); });
}

void update_session_file_with(const fs::path& state_dir, const std::function<void(SessionFile&)>& change) {
    FileLock lock = FileLock::open(state_dir / kSessionLockName);
    with_context("Failed to lock zantrove session metadata.", [&] { lock.lock(); });
    SessionFile record = load_session_file(state_dir);
    change(record);
    std::string text =
        with_context("Failed to serialize zantrove session metadata.", [&] { return render_session_toml(record); });
    write_atomically(session_path(state_dir), text);
}

void save_signed_in_profile(SessionFile& record, const Profile& profile) {
    if (record.user && record.user->id != profile.id) record.workspace_id.reset();
    record.user = profile;
    record.sign_in_error.reset();
}

void save_refreshed_profile(SessionFile& record, const std::optional<Profile>& profile) {
    if (profile) record.user = *profile;
    record.sign_in_error.reset();
}

void save_sign_in_error(SessionFile& record, const std::string& detail) {
    record.sign_in_error = detail;
}

void clear_session_file(SessionFile& record) {
    record = SessionFile{};
}

void set_session_workspace(SessionFile& record, const std::optional<std::string>& workspace_id) {
    record.workspace_id = workspace_id;
}

bool clear_workspace_if_equal(SessionFile& record, std::string_view workspace_id) {
    if (!record.workspace_id || *record.workspace_id != workspace_id) return false;
    record.workspace_id.reset();
    return true;
}

void save_selected_workspace(const std::optional<std::string>& workspace_id) {
    if (workspace_id) {
        log::info("zantrove::auth::session", "Selected a workspace.", {{"workspace_id", *workspace_id}});
    } else {
        log::info("zantrove::auth::session", "Selected a workspace.");
    }
    fs::path folder = state_dir();
    update_session_file(folder, [&](SessionFile& record) { set_session_workspace(record, workspace_id); });
}

bool clear_selected_workspace_if(std::string_view workspace_id) {
    fs::path folder = state_dir();
    return update_session_file(folder,
                               [&](SessionFile& record) { return clear_workspace_if_equal(record, workspace_id); });
}

std::optional<std::string> load_saved_workspace_id() {
    return load_session_file(state_dir()).workspace_id;
}

std::optional<std::string> effective_workspace_id() {
    SessionFile record = load_session_file(state_dir());
    if (const char* raw = std::getenv("ZANTROVE_WORKSPACE"); raw && is_utf8_text(raw)) {
        std::string_view trimmed = trim_unicode_whitespace(raw);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (record.workspace_id) {
        std::string_view trimmed = trim_unicode_whitespace(*record.workspace_id);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::string validate_workspace_id(std::string_view text) {
    if (!is_utf8_text(text)) throw Error("Workspace id is not valid UTF-8.");
    std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty() || contains_unicode_whitespace(trimmed)) {
        throw Error("Workspace id " + debug_quote(trimmed) + " is not valid.");
    }
    return std::string(trimmed);
}

std::optional<Profile> load_saved_profile() {
    return load_session_file(state_dir()).user;
}

Profile profile_from_workos_user(const WorkosUser& user) {
    Profile profile{user.id, user.email, std::nullopt};
    std::string name;
    for (const auto& part : {user.first_name, user.last_name}) {
        if (!part) continue;
        std::string_view trimmed = is_utf8_text(*part) ? trim_unicode_whitespace(*part) : std::string_view(*part);
        if (trimmed.empty()) continue;
        if (!name.empty()) name += ' ';
        name += trimmed;
    }
    if (!name.empty()) profile.name = std::move(name);
    return profile;
}

}  // namespace zantrove
