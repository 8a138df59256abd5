#pragma once

// The session record session.toml in the private state folder: who is signed in (`user`), the selected
// workspace (`workspaceId`) and WorkOS's explanation of the last rejected sign-in (`signInError`). It is only
// ever replaced whole: read, changed in memory and written back atomically under session.lock. Readers take no
// lock. All operations here block (file input and output, the lock wait).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "service/auth/workos.hpp"

namespace zantrove {

struct Profile {
    std::string id;
    std::string email;
    std::optional<std::string> name;

    friend bool operator==(const Profile&, const Profile&) = default;
};

struct SessionFile {
    std::optional<Profile> user;
    std::optional<std::string> workspace_id;
    std::optional<std::string> sign_in_error;

    friend bool operator==(const SessionFile&, const SessionFile&) = default;
};

// The TOML text of a record: `workspaceId`, `signInError`, then (after an empty line when either was written) a
// `[user]` table with `id`, `email` and `name`; absent fields give no line, the empty record an empty text.
// Fails with DecodeError for text that is not UTF-8.
std::string render_session_toml(const SessionFile& record);

// Reads any TOML document holding the record; unknown keys are ignored. Fails with DecodeError (the TOML
// reader's description, or the key of a wrong shape).
SessionFile parse_session_toml(std::string_view text);

// <state_dir>/session.toml; a missing file is the empty record. Failures: "Failed to read zantrove session file
// {}." (also for text that is not UTF-8) and "Failed to parse zantrove session file {}.", with the cause.
SessionFile load_session_file(const std::filesystem::path& state_dir);

// Under session.lock: reads the record, applies the change, writes the record (always, also when nothing changed)
// and returns the change's value. Failures leave session.toml as it was: "Failed to open zantrove lock {}.",
// "Failed to lock zantrove session metadata.", the read errors, "Failed to serialize zantrove session metadata.",
// and the errors of the atomic write.
void update_session_file_with(const std::filesystem::path& state_dir, const std::function<void(SessionFile&)>& change);

template <typename Change>
auto update_session_file(const std::filesystem::path& state_dir, Change&& change)
    -> std::invoke_result_t<Change, SessionFile&>;

// -- the changes --

// Removes `workspaceId` when another user was recorded; `user` becomes the profile; `signInError` is removed.
void save_signed_in_profile(SessionFile& record, const Profile& profile);
// `user` becomes the profile when one is given; `signInError` is removed.
void save_refreshed_profile(SessionFile& record, const std::optional<Profile>& profile);
void save_sign_in_error(SessionFile& record, const std::string& detail);
void clear_session_file(SessionFile& record);
void set_session_workspace(SessionFile& record, const std::optional<std::string>& workspace_id);
// Removes `workspaceId` when it equals the id exactly; whether it did.
bool clear_workspace_if_equal(SessionFile& record, std::string_view workspace_id);

// -- workspace selection and profile (these resolve the state folder themselves) --

// Logs "Selected a workspace." and stores the id (none removes it).
void save_selected_workspace(const std::optional<std::string>& workspace_id);
bool clear_selected_workspace_if(std::string_view workspace_id);
// `workspaceId` exactly as stored.
std::optional<std::string> load_saved_workspace_id();
// The trimmed ZANTROVE_WORKSPACE when set and not blank, else the trimmed stored id when not blank, else none.
// The record is read first: a broken record fails even when the variable is set.
std::optional<std::string> effective_workspace_id();
// The trimmed id, or "Workspace id {} is not valid." (the trimmed id quoted) for an empty id or one with white
// space inside.
std::string validate_workspace_id(std::string_view text);
std::optional<Profile> load_saved_profile();

// id and email copied; name = trimmed first and last names that are not blank, joined by one blank.
Profile profile_from_workos_user(const WorkosUser& user);

// -- implementation of the template --

template <typename Change>
auto update_session_file(const std::filesystem::path& state_dir, Change&& change)
    -> std::invoke_result_t<Change, SessionFile&> {
    using Result = std::invoke_result_t<Change, SessionFile&>;
    if constexpr (std::is_void_v<Result>) {
        update_session_file_with(state_dir, [&](SessionFile& record) { std::forward<Change>(change)(record); });
    } else {
        std::optional<Result> result;
        update_session_file_with(state_dir,
                                 [&](SessionFile& record) { result.emplace(std::forward<Change>(change)(record)); });
        return std::move(*result);
    }
}

}  // namespace zantrove
