#pragma once

// The session record session.toml in the private state folder: who is signed in (`user`), the selected workspace
// (`workspaceId`) and WorkOS's explanation of the last rejected sign-in (`signInError`); its TOML text and its
// reading. Reading blocks (file input).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/service/src/auth/workos_reply.hpp"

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

// <state_dir>/session.toml
std::filesystem::path session_file_path(const std::filesystem::path& state_dir);

// <state_dir>/session.toml; a missing file is the empty record. Failures: "Failed to read zantrove session file
// {}." (also for text that is not UTF-8) and "Failed to parse zantrove session file {}.", with the cause.
SessionFile load_session_file(const std::filesystem::path& state_dir);

// id and email copied; name = trimmed first and last names that are not blank, joined by one blank.
Profile profile_from_workos_user(const WorkosUser& user);

}  // namespace zantrove
