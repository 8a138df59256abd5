#pragma once

// The stored sign-in of this machine and the access token kept in memory.
//
// The session record session.toml in the private state folder: who is signed in (`user`), the selected
// workspace (`workspaceId`) and WorkOS's explanation of the last rejected sign-in (`signInError`). It is only
// ever replaced whole: read, changed in memory and written back atomically under session.lock. Readers take no
// lock. The record operations block (file input and output, the lock wait).
//
// The account session (AuthSession) with its access-token cache, the credential transaction that hands out access
// tokens (refresh_credentials) and the completions of a sign-in and a sign-out. These three change the credential
// store, the cache and the record together, always under the session mutex (the cache's lock, inside the process)
// and then credentials.lock (across processes), and each runs as a task of its own that a caller who stops
// waiting does not stop. Lock order: session mutex, credentials.lock, session.lock; released in reverse.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/auth/storage.hpp"
#include "apps/service/src/auth/workos.hpp"
#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/clock.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/platform/src/paths.hpp"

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

// -- workspace selection and profile (in the state folder of the given folders, prepared by Paths::state_dir) --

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

// id and email copied; name = trimmed first and last names that are not blank, joined by one blank.
Profile profile_from_workos_user(const WorkosUser& user);

// -- the account session and its access-token cache --

// The WorkOS tokens this process holds.
struct CachedToken {
    std::string access_token;
    // The newest refresh token this process knows.
    std::string refresh_token;
    // The refresh token sent in the refresh that produced these tokens, kept until `refresh_token` is saved in the
    // store: while it is set, the store still holds this spent token.
    std::optional<std::string> pending_refresh_token;
    // Unix milliseconds; 0 when the access token carries no readable expiry.
    double expires_at = 0;

    friend bool operator==(const CachedToken&, const CachedToken&) = default;
};

// The token cache. `mutex` is the session mutex; `token` is read and changed only while holding it.
struct TokenCache {
    AsyncMutex mutex;
    std::optional<CachedToken> token;
};

// The account session handle. Copies share the store and the cache, so every copy in a process sees one cache and
// one session mutex.
struct AuthSession {
    std::string client_id;
    std::filesystem::path state_dir;  // holds credentials.lock and session.toml
    std::shared_ptr<CredentialStore> store;
    std::shared_ptr<TokenCache> cache;
    // Where refreshes go and the clock that times the cache (tests hand in doubles).
    WorkosEndpoint workos;
    std::shared_ptr<const Clock> clock;
};

// A session with an empty cache, the state folder (Paths::state_dir, whose error is returned), the WorkOS address
// and the system clock.
AuthSession new_auth_session(std::string client_id, std::shared_ptr<CredentialStore> store, const Paths& paths,
                             WorkosEndpoint workos);

// The credential transaction, run in the calling task: under both locks, repairs a pending rotation, drops the
// cache when the store holds another token, answers from the cache until 60 s before the expiry unless forced,
// else refreshes with WorkOS and saves the rotated refresh token. SessionExpired removes the stored token and
// records `signInError`. Only refresh_credentials calls it.
boost::asio::awaitable<std::string> get_access_token(AuthSession session, bool forced);

// get_access_token as a task of its own, awaited: a caller that stops waiting leaves it running to its end. A
// task that was aborted or failed abnormally gives "The zantrove credential refresh task failed.".
boost::asio::awaitable<std::string> refresh_credentials(AuthSession session, bool forced);

// The token handed to one token provider of the Convex connection; taken out by the provider's first call.
struct TokenCell {
    explicit TokenCell(std::optional<std::string> initial) : token(std::move(initial)) {}
    AsyncMutex mutex;
    std::optional<std::string> token;
};

// The body of a token provider: the cell's token on an unforced call while the cell still holds one (the cell is
// emptied either way), else refresh_credentials, forced exactly when force_refresh is.
boost::asio::awaitable<std::string> current_access_token(AuthSession session, std::shared_ptr<TokenCell> cell,
                                                         bool force_refresh);

// The cached token's `expires_at`, or none when nothing is cached (waits for the session mutex).
boost::asio::awaitable<std::optional<double>> cached_token_expiry(AuthSession session);

// Whether the store holds a refresh token (blank ones count as none); the store's error otherwise. Takes no lock;
// blocks.
bool has_stored_credential(const AuthSession& session);

// The cache value for a token reply. The expiry is the access token's `exp` claim (second piece of the token,
// unpadded base64url, a JSON object) times 1000, or 0 when that cannot be read. The reply's user is dropped.
CachedToken cached_token_from_tokens(Tokens tokens, std::optional<std::string> pending_refresh_token);

// -- sign-in and sign-out completion --

// Under both locks: stores the reply's refresh token, caches the tokens and records the user (dropping the
// selected workspace when another user was recorded). A record that names another user loses that user before the
// new token is stored, so the stored token and the recorded user never belong to different people. Logs
// "Signed in.". Fails with "WorkOS completed sign-in without returning the user." before changing anything.
boost::asio::awaitable<Profile> complete_sign_in(AuthSession session, Tokens tokens);

// Under both locks: removes the stored token, empties the cache and the record. Logs "Signed out.".
boost::asio::awaitable<void> complete_sign_out(AuthSession session);

// The completions as tasks of their own, awaited ("The zantrove sign-in persistence task failed.", "The zantrove
// sign-out persistence task failed." when the task was aborted or failed abnormally).
boost::asio::awaitable<Profile> persist_sign_in(AuthSession session, Tokens tokens);
boost::asio::awaitable<void> persist_sign_out(AuthSession session);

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
