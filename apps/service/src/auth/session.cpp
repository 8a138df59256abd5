/*
 * Manages the WorkOS sign-in of this machine, whose state lies in three places: the refresh token
 * in the credential store, the profile, workspace choice and sign-in error in session.toml, and
 * the current tokens in an in-memory cache. Refresh, sign-in and sign-out are transactions that
 * take the cache mutex first and then the credentials lock; their store and file access runs on
 * the blocking pool. Their changes to session.toml go through update_session_file_with, which
 * holds session.lock for one read, change and write. The stored refresh token decides: a refresh
 * drops cached tokens that do not match it.
 */
#include "apps/service/src/auth/session.hpp"

#include <boost/asio/this_coro.hpp>
#include <toml++/toml.h>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/records/record_file.hpp"
#include "apps/service/src/records/toml_types.hpp"
#include "packages/base/src/base64.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/run_to_completion.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task.hpp"
#include "packages/base/src/text.hpp"
#include "packages/base/src/toml_write.hpp"
#include "packages/platform/src/file_lock.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionFileName = "session.toml";
constexpr const char* kSessionLockName = "session.lock";

void append_line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " = ";
    append_toml_string(out, value, "a value");
    out += '\n';
}

// A required key either yields a value or throws, so callers may dereference the result. An
// optional key may be absent, but one of the wrong type throws all the same.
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

fs::path session_path(const fs::path& state_dir) {
    return state_dir / kSessionFileName;
}

constexpr const char* kSessionTarget = "zantrove::auth::session";
constexpr const char* kRotationNotSaved =
    "WorkOS rotated the session, but saving its replacement credential failed. Retry to save the pending "
    "credential.";
constexpr double kReuseMarginMillis = 60'000.0;

// The payload of an access token, read only to time the cache.
struct Claims {
    double exp = 0;
};

void decode_json(const json::Value& value, Claims& out) {
    json::RecordOptions options;
    options.allow_positional = false;
    json::read_record(value, "Claims", {json::field("exp", out.exp)}, options);
}

// Unpadded base64url (RFC 4648 section 5): no "=" at all, and no set bits left over after the last byte.
std::optional<std::string> decode_base64url_unpadded(std::string_view text) {
    // Four characters carry three bytes; a single one left over holds six bits, too few for a
    // byte, so no valid text has that length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // Adds the padding left out of the token: 6 characters get two "=", 7 get one and 8 get none,
    // which is why the outer modulo is there.
    standard.append((4 - standard.size() % 4) % 4, '=');
    std::optional<std::vector<std::uint8_t>> bytes = base64_decode(standard);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// `exp` of the token's payload in milliseconds, or 0 when it cannot be read.
double access_token_expiry(std::string_view token) {
    // For "h.p.s" the first dot is at 1, rest is "p.s" and piece is "p". Without a second dot,
    // piece is the whole rest.
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return 0;
    std::string_view rest = token.substr(first + 1);
    std::string_view piece = rest.substr(0, rest.find('.'));
    std::optional<std::string> payload = decode_base64url_unpadded(piece);
    if (!payload) return 0;
    try {
        // An exp of 1,700,000,000 seconds becomes 1,700,000,000,000 milliseconds. The 0 returned
        // for a failure lies in the past, so such a token is not reused from the cache.
        return json::decode_text<Claims>(*payload).exp * 1000.0;
    } catch (const std::exception&) {
        return 0;
    }
}

// The blocking calls of the transactions run on the blocking pool; the task waits for them while holding its locks.
asio::awaitable<std::optional<std::string>> read_stored_token(const AuthSession& session) {
    auto store = session.store;
    auto read = [store] { return store->get(); };
    co_return co_await spawn_blocking(std::move(read));
}

asio::awaitable<void> save_stored_token(const AuthSession& session, std::string token) {
    auto store = session.store;
    auto save = [store, token = std::move(token)] { store->set(token); };
    co_await spawn_blocking(std::move(save));
}

asio::awaitable<void> remove_stored_token(const AuthSession& session) {
    auto store = session.store;
    auto remove = [store] { store->remove(); };
    co_await spawn_blocking(std::move(remove));
}

asio::awaitable<SessionFile> read_session_record(const AuthSession& session) {
    auto folder = session.state_dir;
    auto load = [folder] { return load_session_file(folder); };
    co_return co_await spawn_blocking(std::move(load));
}

// `change` runs on a pool thread under session.lock, so callers capture what it needs by value.
asio::awaitable<void> change_record(const AuthSession& session, std::function<void(SessionFile&)> change) {
    auto folder = session.state_dir;
    auto write = [folder, change = std::move(change)] { update_session_file_with(folder, change); };
    co_await spawn_blocking(std::move(write));
}

}  // namespace

std::string render_session_toml(const SessionFile& record) {
    std::string out;
    // Top-level keys have to come before the [user] header, since TOML assigns a key after a
    // header to that table: workspaceId written last would read back as user.workspaceId.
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
        throw DecodeError(std::string(error.description()) + toml_position(error.source()));
    }
    // Unknown keys are ignored here and not written by render_session_toml, so the next update
    // drops them; a new field has to be added to both functions.
    SessionFile record;
    if (const toml::node* user = table.get("user")) {
        if (!user->is_table()) {
            throw DecodeError("invalid type: " + std::string(toml_type_name(user->type())) +
                              ", expected struct Profile for key `user`" + toml_position(user->source()));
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
    std::optional<std::string> text = with_context("Failed to read zantrove session file " + path.string() + ".",
                                                   [&] { return read_record_file(path); });
    // No text from read_record_file means an empty record, not an error: no user, no workspace, no
    // sign-in error.
    if (!text) return {};
    return with_context("Failed to parse zantrove session file " + path.string() + ".",
                        [&] { return parse_session_toml(*text); });
}

void update_session_file_with(const fs::path& state_dir, const std::function<void(SessionFile&)>& change) {
    // The lock spans reading, changing and writing, so two processes updating this way do not
    // overwrite each other's change. It is held until return, after the write; if `change` throws,
    // the file stays as it was.
    FileLock lock = FileLock::open(state_dir / kSessionLockName);
    with_context("Failed to lock zantrove session metadata.", [&] { lock.lock(); });
    SessionFile record = load_session_file(state_dir);
    change(record);
    std::string text =
        with_context("Failed to serialize zantrove session metadata.", [&] { return render_session_toml(record); });
    write_atomically(session_path(state_dir), text);
}

void save_signed_in_profile(SessionFile& record, const Profile& profile) {
    // A workspace choice belongs to the user who made it: a different id drops it, the same id or
    // a record without a user keeps it.
    if (record.user && record.user->id != profile.id) record.workspace_id.reset();
    record.user = profile;
    record.sign_in_error.reset();
}

void save_refreshed_profile(SessionFile& record, const std::optional<Profile>& profile) {
    // A refresh answer may come without a user; the saved profile then stays. A success clears the
    // old error in either case.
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
    // Exact comparison. Doing it inside the update keeps a workspace selected meanwhile by another
    // process from being removed.
    if (!record.workspace_id || *record.workspace_id != workspace_id) return false;
    record.workspace_id.reset();
    return true;
}

void save_selected_workspace(const Paths& paths, const std::optional<std::string>& workspace_id) {
    if (workspace_id) {
        log::info("zantrove::auth::session", "Selected a workspace.", {{"workspace_id", *workspace_id}});
    } else {
        log::info("zantrove::auth::session", "Selected a workspace.");
    }
    fs::path folder = paths.state_dir();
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
    // Loaded before the environment is looked at, so an unreadable record fails even when the
    // variable is set. After that "  w1 " in the variable gives "w1", and a blank or non-UTF-8
    // value falls through to the saved id.
    SessionFile record = load_session_file(paths.state_dir());
    if (std::optional<std::string> raw = environment("ZANTROVE_WORKSPACE"); raw && is_utf8_text(*raw)) {
        std::string_view trimmed = trim_unicode_whitespace(*raw);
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

std::optional<Profile> load_saved_profile(const Paths& paths) {
    return load_session_file(paths.state_dir()).user;
}

Profile profile_from_workos_user(const WorkosUser& user) {
    Profile profile{user.id, user.email, std::nullopt};
    // " A " and "B" give "A B", a blank part is skipped without leaving a space, and with no part
    // left the name stays absent. A part that is not UTF-8 is used untrimmed.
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

AuthSession new_auth_session(std::string client_id, std::shared_ptr<CredentialStore> store, const Paths& paths,
                             WorkosEndpoint workos) {
    // Copies of the session share this cache and its mutex. A second call makes a separate cache,
    // which meets the first only through the credentials lock and the stored token.
    auto cache = std::make_shared<TokenCache>();
    fs::path folder = paths.state_dir();
    return AuthSession{std::move(client_id), std::move(folder), std::move(store),
                       std::move(cache),     std::move(workos), system_clock()};
}

// Returns an access token from the cache when it still matches the store and has time left,
// otherwise by spending the stored refresh token. The new refresh token goes to the cache, then to
// the store, and the profile goes to session.toml last.
asio::awaitable<std::string> get_access_token(AuthSession session, bool forced) {
    TokenCache& cache = *session.cache;
    // Released in reverse: credentials.lock first, then the session mutex.
    AsyncMutex::Guard session_mutex = co_await cache.mutex.lock();
    CredentialsLock credentials = co_await lock_credentials(session.state_dir);

    // Read even when the cache holds a token, so that a sign-out or a new sign-in by another
    // process is noticed.
    std::optional<std::string> stored = co_await read_stored_token(session);
    if (!stored) {
        cache.token.reset();
        SessionFile record = co_await read_session_record(session);
        if (record.sign_in_error) throw SessionExpired(*record.sign_in_error);
        throw Error(
            "Nobody is signed in to zantrove on this machine. Sign in in the desktop app or run `zantrove login`.");
    }

    // After a rotation from A to B whose saving failed, the store holds A, pending is A and
    // refresh_token is B: B is saved now and compares equal below. If another process stored C
    // instead, A does not match, C differs from B, and the cache is dropped.
    if (cache.token) {
        // A rotation whose saving failed earlier: the store still holds the spent token.
        if (cache.token->pending_refresh_token && *cache.token->pending_refresh_token == *stored) {
            std::string replacement = cache.token->refresh_token;
            try {
                co_await save_stored_token(session, replacement);
            } catch (...) {
                rethrow_with(kRotationNotSaved);
            }
            *stored = std::move(replacement);
            cache.token->pending_refresh_token.reset();
        }
        // Another process signed in or refreshed meanwhile.
        if (*stored != cache.token->refresh_token) cache.token.reset();
    }

    // With expires_at 1,000,000 the token is reused while the clock is below 940,000. An expiry of
    // 0 or `forced` leads to a refresh.
    if (!forced && cache.token && session.clock->unix_millis() < cache.token->expires_at - kReuseMarginMillis) {
        co_return cache.token->access_token;
    }

    Tokens tokens;
    // The failure is carried out of the catch because a handler cannot contain co_await, which the
    // steps below need.
    std::exception_ptr failure;
    try {
        tokens = co_await refresh_session_with_retry(session.client_id, *stored, session.workos);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log::error(kSessionTarget, "The zantrove credential refresh failed.", {{"error", failure}});
        const SessionExpired* expired = find_in_chain<SessionExpired>(failure);
        // Only SessionExpired means the token is dead; after other failures the store and the
        // cache stay as they are for a later attempt.
        if (!expired) std::rethrow_exception(failure);
        std::string detail = expired->detail();
        try {
            // Store first, then cache, then the record: if the removal fails, the record does not
            // yet claim a rejected sign-in. Later calls find no token and report the saved detail.
            co_await remove_stored_token(session);
        } catch (...) {
            rethrow_with("WorkOS rejected the saved sign-in, but removing the rejected credential failed.");
        }
        cache.token.reset();
        std::function<void(SessionFile&)> record_rejection = [detail](SessionFile& record) {
            save_sign_in_error(record, detail);
        };
        co_await change_record(session, std::move(record_rejection));
        std::rethrow_exception(failure);
    }

    std::optional<Profile> profile;
    if (tokens.user) profile = profile_from_workos_user(*tokens.user);
    // The spent token is marked as pending before the saving starts, so a failed saving leaves a
    // cache that the next call can repair. tokens.user had to be read first, as tokens is moved
    // from here.
    cache.token = cached_token_from_tokens(std::move(tokens), *stored);
    std::string access_token = cache.token->access_token;
    try {
        co_await save_stored_token(session, cache.token->refresh_token);
    } catch (...) {
        rethrow_with(kRotationNotSaved);
    }
    cache.token->pending_refresh_token.reset();
    std::function<void(SessionFile&)> record_profile = [profile](SessionFile& record) {
        save_refreshed_profile(record, profile);
    };
    // If this fails the caller gets the error, but the new token is already stored and cached for
    // the next call.
    co_await change_record(session, std::move(record_profile));
    co_return access_token;
}

asio::awaitable<std::string> refresh_credentials(AuthSession session, bool forced) {
    // Stopping between the rotation and its saving would leave the store with a spent token, hence
    // the whole transaction goes through run_to_completion.
    co_return co_await run_to_completion(get_access_token(std::move(session), forced),
                                         "The zantrove credential refresh task failed.");
}

asio::awaitable<std::string> current_access_token(AuthSession session, std::shared_ptr<TokenCell> cell,
                                                  bool force_refresh) {
    std::optional<std::string> taken;
    {
        AsyncMutex::Guard guard = co_await cell->mutex.lock();
        // The cell is emptied even by a forced call, so a token the client wants replaced is not
        // handed out later. The braces release its mutex before the refresh starts.
        taken = std::exchange(cell->token, std::nullopt);
    }
    if (!force_refresh && taken) co_return std::move(*taken);
    co_return co_await refresh_credentials(std::move(session), force_refresh);
}

asio::awaitable<std::optional<double>> cached_token_expiry(AuthSession session) {
    // Waits for a running refresh, sign-in or sign-out, which hold the same mutex, so the answer
    // reflects its outcome.
    AsyncMutex::Guard guard = co_await session.cache->mutex.lock();
    if (!session.cache->token) co_return std::nullopt;
    co_return session.cache->token->expires_at;
}

bool has_stored_credential(const AuthSession& session) {
    return session.store->get().has_value();
}

CachedToken cached_token_from_tokens(Tokens tokens, std::optional<std::string> pending_refresh_token) {
    // Has to precede the moves below, which take the access token away.
    double expires_at = access_token_expiry(tokens.access_token);
    return CachedToken{std::move(tokens.access_token), std::move(tokens.refresh_token),
                       std::move(pending_refresh_token), expires_at};
}

asio::awaitable<Profile> complete_sign_in(AuthSession session, Tokens tokens) {
    TokenCache& cache = *session.cache;
    AsyncMutex::Guard session_mutex = co_await cache.mutex.lock();
    CredentialsLock credentials = co_await lock_credentials(session.state_dir);

    // Checked before any change, so the previous sign-in stays whole.
    if (!tokens.user) throw Error("WorkOS completed sign-in without returning the user.");
    Profile profile = profile_from_workos_user(*tokens.user);

    // The record must never name the previous user next to the new user's token, even when the last step fails:
    // forget another user (and the workspace chosen for them) before the token changes hands, and give them back
    // when the new token cannot be stored, since their token then stays the stored one.
    SessionFile current = co_await read_session_record(session);
    const bool other_user = current.user && current.user->id != profile.id;
    if (other_user) {
        std::function<void(SessionFile&)> forget_other_user = [id = profile.id](SessionFile& record) {
            // Tested again because the record may have changed between the read above and this
            // update under session.lock.
            if (record.user && record.user->id != id) {
                record.user.reset();
                record.workspace_id.reset();
            }
        };
        co_await change_record(session, std::move(forget_other_user));
    }

    std::exception_ptr not_stored;
    try {
        co_await save_stored_token(session, tokens.refresh_token);
    } catch (...) {
        not_stored = std::current_exception();
    }
    if (not_stored) {
        if (other_user) {
            std::function<void(SessionFile&)> restore_other_user = [current](SessionFile& record) {
                // Only an empty place is filled, so a user recorded in the meantime is not
                // overwritten.
                if (!record.user) {
                    record.user = current.user;
                    record.workspace_id = current.workspace_id;
                }
            };
            co_await change_record(session, std::move(restore_other_user));
        }
        std::rethrow_exception(not_stored);
    }
    cache.token = cached_token_from_tokens(std::move(tokens), std::nullopt);
    std::function<void(SessionFile&)> record_user = [profile](SessionFile& record) {
        save_signed_in_profile(record, profile);
    };
    co_await change_record(session, std::move(record_user));
    log::info(kSessionTarget, "Signed in.", {{"user_id", profile.id}});
    co_return profile;
}

asio::awaitable<void> complete_sign_out(AuthSession session) {
    TokenCache& cache = *session.cache;
    AsyncMutex::Guard session_mutex = co_await cache.mutex.lock();
    CredentialsLock credentials = co_await lock_credentials(session.state_dir);

    // Comes first, so a failed removal leaves the cache and the record as they were. Clearing the
    // record also drops a saved sign-in error, so the next token request says nobody is signed in
    // rather than repeating it.
    co_await remove_stored_token(session);
    cache.token.reset();
    std::function<void(SessionFile&)> clear_record = [](SessionFile& record) { clear_session_file(record); };
    co_await change_record(session, std::move(clear_record));
    log::info(kSessionTarget, "Signed out.");
}

asio::awaitable<Profile> persist_sign_in(AuthSession session, Tokens tokens) {
    co_return co_await run_to_completion(complete_sign_in(std::move(session), std::move(tokens)),
                                         "The zantrove sign-in persistence task failed.");
}

asio::awaitable<void> persist_sign_out(AuthSession session) {
    co_await run_to_completion(complete_sign_out(std::move(session)), "The zantrove sign-out persistence task failed.");
}

}  // namespace zantrove
