#pragma once

// Changes of the session record: each one reads session.toml, changes it in memory and writes it back atomically
// under session.lock (the private state folder's shared locked record). The changes block (file input and output,
// the lock wait).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "apps/service/src/auth/session_file.hpp"
#include "apps/service/src/records/locked_record.hpp"

namespace zantrove {

// session.toml of the folder with session.lock: failures "Failed to open zantrove lock {}.", "Failed to lock
// zantrove session metadata.", the read errors, "Failed to serialize zantrove session metadata." and the errors of
// the atomic write.
LockedRecord<SessionFile> session_record(const std::filesystem::path& state_dir);

// Under session.lock: reads the record, applies the change, writes the record (always, also when nothing changed)
// and returns the change's value. Failures leave session.toml as it was.
template <typename Change>
auto update_session_file(const std::filesystem::path& state_dir, Change&& change)
    -> std::invoke_result_t<Change, SessionFile&> {
    return change_locked_record(session_record(state_dir), std::forward<Change>(change));
}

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

}  // namespace zantrove
