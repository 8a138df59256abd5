/*
 * Carries a finished sign-in or sign-out through the credential store, the token cache and the
 * session record, in that order, so a failure at the store leaves the cache as it was. Both
 * completions take the session mutex before the credentials lock and hold them to the end of the
 * coroutine. The persist functions wrap them in run_to_completion, moving the session and tokens
 * into the coroutine so that it does not depend on the caller's objects.
 */
#include "apps/service/src/auth/session_completion.hpp"

#include <exception>
#include <functional>
#include <utility>

#include "apps/service/src/auth/session_update.hpp"
#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/run_to_completion.hpp"

namespace zantrove {

namespace {

constexpr const char* kSessionTarget = "zantrove::auth::session";

}  // namespace

asio::awaitable<Profile> complete_sign_in(AuthSession session, Tokens tokens) {
    TokenCache& cache = *session.cache;
    AsyncMutex::Guard session_mutex = co_await cache.mutex.lock();
    CredentialsLock credentials = co_await lock_credentials(session.state_dir);

    if (!tokens.user) throw Error("WorkOS completed sign-in without returning the user.");
    Profile profile = profile_from_workos_user(*tokens.user);

    // The record must never name the previous user next to the new user's token, even when the last step fails:
    // forget another user (and the workspace chosen for them) before the token changes hands, and give them back
    // when the new token cannot be stored, since their token then stays the stored one.
    SessionFile current = co_await read_session_record(session);
    // With user A recorded, a sign-in by B gives true; a repeated sign-in by A or an empty record
    // gives false and skips the forget and restore steps.
    const bool other_user = current.user && current.user->id != profile.id;
    if (other_user) {
        std::function<void(SessionFile&)> forget_other_user = [id = profile.id](SessionFile& record) {
            // Tested again because the change runs on a fresh read of the record, not on
            // `current`.
            if (record.user && record.user->id != id) {
                record.user.reset();
                record.workspace_id.reset();
            }
        };
        co_await change_session_record(session, std::move(forget_other_user));
    }

    // co_await is not allowed inside a catch handler, so the error is kept here and the record is
    // restored after the handler ends.
    std::exception_ptr not_stored;
    try {
        co_await save_stored_token(session, tokens.refresh_token);
    } catch (...) {
        not_stored = std::current_exception();
    }
    if (not_stored) {
        if (other_user) {
            std::function<void(SessionFile&)> restore_other_user = [current](SessionFile& record) {
                // A user recorded in the meantime is kept; the old one returns only to an empty
                // place.
                if (!record.user) {
                    record.user = current.user;
                    record.workspace_id = current.workspace_id;
                }
            };
            co_await change_session_record(session, std::move(restore_other_user));
        }
        std::rethrow_exception(not_stored);
    }
    // No pending token, since the store already holds this refresh token. The tokens are moved
    // from here on.
    cache.token = cached_token_from_tokens(std::move(tokens), std::nullopt);
    std::function<void(SessionFile&)> record_user = [profile](SessionFile& record) {
        save_signed_in_profile(record, profile);
    };
    co_await change_session_record(session, std::move(record_user));
    log::info(kSessionTarget, "Signed in.", {{"user_id", profile.id}});
    co_return profile;
}

asio::awaitable<void> complete_sign_out(AuthSession session) {
    TokenCache& cache = *session.cache;
    AsyncMutex::Guard session_mutex = co_await cache.mutex.lock();
    CredentialsLock credentials = co_await lock_credentials(session.state_dir);

    // If removal throws, cache and record stay untouched and the user remains signed in.
    co_await remove_stored_token(session);
    cache.token.reset();
    std::function<void(SessionFile&)> clear_record = [](SessionFile& record) { clear_session_file(record); };
    co_await change_session_record(session, std::move(clear_record));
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
