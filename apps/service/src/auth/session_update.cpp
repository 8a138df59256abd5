/*
 * Binds session.toml to session.lock and holds the edits made to the record. session_record packs
 * the lock path, the reader and the writer into a LockedRecord, which update_session_file passes
 * on together with a change. The edit functions touch only the SessionFile in memory, so they
 * reach the disk only when run inside such an update.
 */
#include "apps/service/src/auth/session_update.hpp"

#include "packages/base/src/error.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionLockName = "session.lock";

}  // namespace

LockedRecord<SessionFile> session_record(const fs::path& state_dir) {
    LockedRecord<SessionFile> record;
    record.lock_path = state_dir / kSessionLockName;
    record.lock_failure = "Failed to lock zantrove session metadata.";
    // The folder is captured by value because the returned record outlives this call.
    record.read = [state_dir] { return load_session_file(state_dir); };
    record.write = [state_dir](const SessionFile& value) {
        // Rendered completely before the write starts, so a record that cannot be serialized
        // leaves the file untouched.
        std::string text =
            with_context("Failed to serialize zantrove session metadata.", [&] { return render_session_toml(value); });
        write_atomically(session_file_path(state_dir), text);
    };
    return record;
}

void save_signed_in_profile(SessionFile& record, const Profile& profile) {
    // Must compare before `user` is overwritten. A record without a user keeps its workspace.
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
    // A different id is a newer selection and stays. Inside one locked update, no other update can
    // slip between the comparison and the removal.
    if (!record.workspace_id || *record.workspace_id != workspace_id) return false;
    record.workspace_id.reset();
    return true;
}

}  // namespace zantrove
