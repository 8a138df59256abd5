#pragma once

// The workspace in force on this machine and the stored profile, from session.toml in the state folder of the
// given folders (prepared by Paths::state_dir, whose errors are returned). These block (file input and output, the
// lock wait).

#include <optional>
#include <string>
#include <string_view>

#include "apps/service/src/auth/session_file.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove {

// Logs "Selected a workspace." and stores the id (none removes it).
void save_selected_workspace(const Paths& paths, const std::optional<std::string>& workspace_id);
bool clear_selected_workspace_if(const Paths& paths, std::string_view workspace_id);
// `workspaceId` exactly as stored.
std::optional<std::string> load_saved_workspace_id(const Paths& paths);
// The trimmed ZANTROVE_WORKSPACE of the environment when set and not blank, else the trimmed stored id when not
// blank, else none. The record is read first: a broken record fails even when the variable is set.
std::optional<std::string> effective_workspace_id(const Paths& paths, const EnvLookup& environment);
// The trimmed id, or "Workspace id {} is not valid." (the trimmed id quoted) for an empty id or one with white
// space inside.
std::string validate_workspace_id(std::string_view text);
std::optional<Profile> load_saved_profile(const Paths& paths);

}  // namespace zantrove
