/*
 * Reads and changes the selected workspace and works out which one applies. Changes go through
 * update_session_file and so run under session.lock; the reads call load_session_file directly,
 * outside that locked update. Each function asks Paths for the state folder itself, so callers
 * need no session.
 */
#include "apps/service/src/auth/session_workspace.hpp"

#include "apps/service/src/auth/session_update.hpp"
#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove {

namespace fs = std::filesystem;

void save_selected_workspace(const Paths& paths, const std::optional<std::string>& workspace_id) {
    if (workspace_id) {
        log::info("zantrove::auth::session", "Selected a workspace.", {{"workspace_id", *workspace_id}});
    } else {
        log::info("zantrove::auth::session", "Selected a workspace.");
    }
    fs::path folder = paths.state_dir();
    // Capturing by reference works because the change has run by the time update_session_file
    // returns.
    update_session_file(folder, [&](SessionFile& record) { set_session_workspace(record, workspace_id); });
}

bool clear_selected_workspace_if(const Paths& paths, std::string_view workspace_id) {
    fs::path folder = paths.state_dir();
    return update_session_file(folder,
                               [&](SessionFile& record) { return clear_workspace_if_equal(record, workspace_id); });
}

std::optional<std::string> load_saved_workspace_id(const Paths& paths) {
    return load_session_file(paths.state_dir()).workspace_id;
}

std::optional<std::string> effective_workspace_id(const Paths& paths, const EnvLookup& environment) {
    SessionFile record = load_session_file(paths.state_dir());
    // A value that is not UTF-8 counts as unset and falls through to the stored id instead of
    // failing.
    if (std::optional<std::string> raw = environment("ZANTROVE_WORKSPACE"); raw && is_utf8_text(*raw)) {
        std::string_view trimmed = trim_unicode_whitespace(*raw);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (record.workspace_id) {
        // A stored " w1 " is used as "w1", and a blank one counts as no selection, whereas
        // load_saved_workspace_id returns either unchanged.
        std::string_view trimmed = trim_unicode_whitespace(*record.workspace_id);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::string validate_workspace_id(std::string_view text) {
    if (!is_utf8_text(text)) throw Error("Workspace id is not valid UTF-8.");
    std::string_view trimmed = trim_unicode_whitespace(text);
    // Checked after trimming, so only inner white space is refused: " w1 " becomes "w1", while "w
    // 1" fails.
    if (trimmed.empty() || contains_unicode_whitespace(trimmed)) {
        throw Error("Workspace id " + debug_quote(trimmed) + " is not valid.");
    }
    return std::string(trimmed);
}

std::optional<Profile> load_saved_profile(const Paths& paths) {
    return load_session_file(paths.state_dir()).user;
}

}  // namespace zantrove
