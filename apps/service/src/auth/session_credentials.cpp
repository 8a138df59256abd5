/*
 * Hands out WorkOS access tokens from a cache and trades the stored refresh token for new ones
 * when the cache cannot answer. current_access_token tries a cell that gives its token once, then
 * goes through refresh_credentials, which runs get_access_token as a separate task. That
 * transaction takes the credential store as the authority and drops a cached token that no longer
 * matches it. The helpers at the end move store and file access to the blocking pool, and the
 * transaction awaits them one by one while it holds its locks.
 */
#include "apps/service/src/auth/session_credentials.hpp"

#include <utility>

#include "apps/service/src/auth/jwt_payload.hpp"
#include "apps/service/src/auth/session_update.hpp"
#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/run_to_completion.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionTarget = "zantrove::auth::session";
constexpr const char* kRotationNotSaved =
    "WorkOS rotated the session, but saving its replacement credential failed. Retry to save the pending "
    "credential.";
// With expires_at 1'000'000 a cached token is reused while the clock is below 940'000. An
// expires_at of 0 gives a negative limit, so such a token is refreshed on each call.
constexpr double kReuseMarginMillis = 60'000.0;

}  // namespace

AuthSession new_auth_session(std::string client_id, std::shared_ptr<CredentialStore> store, const Paths& paths,
                             WorkosEndpoint workos) {
    auto cache = std::make_shared<TokenCache>();
    fs::path folder = paths.state_dir();
    return AuthSession{std::move(client_id), std::move(folder), std::move(store),
                       std::move(cache),     std::move(workos), system_clock()};
}

asio::awaitable<std::string> get_access_token(AuthSession session, bool forced) {
    TokenCache& cache = *session.cache;
    // Released in reverse: credentials.lock first, then the session mutex.
    AsyncMutex::Guard session_mutex = co_await cache.mutex.lock();
    // When this wait fails, the session mutex is released by its guard and nothing has been
    // changed yet.
    CredentialsLock credentials = co_await lock_credentials(session.state_dir);

    // Read on every call, even when the cached token is still fresh, because another process may
    // have replaced or removed the stored token.
    std::optional<std::string> stored = co_await read_stored_token(session);
    if (!stored) {
        // An empty store means signed out, so the cached access token must not be handed out any
        // longer. The record then picks the error: a saved rejection gives SessionExpired with its
        // text, otherwise the plain message.
        cache.token.reset();
        SessionFile record = co_await read_session_record(session);
        if (record.sign_in_error) throw SessionExpired(*record.sign_in_error);
        throw Error(
            "Nobody is signed in to zantrove on this machine. Sign in in the desktop app or run `zantrove login`.");
    }

    if (cache.token) {
        // A rotation whose saving failed earlier: the store still holds the spent token.
        if (cache.token->pending_refresh_token && *cache.token->pending_refresh_token == *stored) {
            // Example: the store holds A, a refresh returned B and saving B failed, so the cache
            // has B with A pending. This call saves B and goes on with it. If the save fails
            // again, A stays pending and the next call retries.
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

    if (!forced && cache.token && session.clock->unix_millis() < cache.token->expires_at - kReuseMarginMillis) {
        co_return cache.token->access_token;
    }

    Tokens tokens;
    // Carried out of the handler because the steps below use co_await, which C++ does not allow
    // inside a catch block.
    std::exception_ptr failure;
    try {
        tokens = co_await refresh_session_with_retry(session.client_id, *stored, session.workos);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log::error(kSessionTarget, "The zantrove credential refresh failed.", {{"error", failure}});
        const SessionExpired* expired = find_in_chain<SessionExpired>(failure);
        // Without a SessionExpired in the chain the saved sign-in was not rejected: store, cache
        // and record stay as they are, and a later call can try the same token again.
        if (!expired) std::rethrow_exception(failure);
        std::string detail = expired->detail();
        try {
            // The stored token goes first: if its removal fails, the cache and the record are
            // still unchanged.
            co_await remove_stored_token(session);
        } catch (...) {
            rethrow_with("WorkOS rejected the saved sign-in, but removing the rejected credential failed.");
        }
        cache.token.reset();
        std::function<void(SessionFile&)> record_rejection = [detail](SessionFile& record) {
            save_sign_in_error(record, detail);
        };
        co_await change_session_record(session, std::move(record_rejection));
        std::rethrow_exception(failure);
    }

    std::optional<Profile> profile;
    // Has to come before the next statement, which moves the tokens away and keeps no user.
    if (tokens.user) profile = profile_from_workos_user(*tokens.user);
    // Cached before it is saved. If the save below fails, the replacement lives only here, and the
    // old token kept as pending lets the next call recognise the unfinished rotation.
    cache.token = cached_token_from_tokens(std::move(tokens), *stored);
    std::string access_token = cache.token->access_token;
    try {
        co_await save_stored_token(session, cache.token->refresh_token);
    } catch (...) {
        rethrow_with(kRotationNotSaved);
    }
    // Store and cache agree from here on. A failure while changing the record still fails this
    // call, but leaves the new tokens in place.
    cache.token->pending_refresh_token.reset();
    // Captures a copy, since the change runs on the blocking pool. A reply without a user gives an
    // empty profile, which keeps the recorded user.
    std::function<void(SessionFile&)> record_profile = [profile](SessionFile& record) {
        save_refreshed_profile(record, profile);
    };
    co_await change_session_record(session, std::move(record_profile));
    co_return access_token;
}

asio::awaitable<std::string> refresh_credentials(AuthSession session, bool forced) {
    co_return co_await run_to_completion(get_access_token(std::move(session), forced),
                                         "The zantrove credential refresh task failed.");
}

asio::awaitable<std::string> current_access_token(AuthSession session, std::shared_ptr<TokenCell> cell,
                                                  bool force_refresh) {
    std::optional<std::string> taken;
    {
        // The inner scope frees the cell before the refresh, which can wait long for its locks. A
        // forced call throws the cell's token away, so a later unforced call cannot receive it.
        AsyncMutex::Guard guard = co_await cell->mutex.lock();
        taken = std::exchange(cell->token, std::nullopt);
    }
    if (!force_refresh && taken) co_return std::move(*taken);
    co_return co_await refresh_credentials(std::move(session), force_refresh);
}

asio::awaitable<std::optional<double>> cached_token_expiry(AuthSession session) {
    AsyncMutex::Guard guard = co_await session.cache->mutex.lock();
    // None means nothing is cached; a cached token without a readable expiry answers 0 instead.
    if (!session.cache->token) co_return std::nullopt;
    co_return session.cache->token->expires_at;
}

bool has_stored_credential(const AuthSession& session) {
    return session.store->get().has_value();
}

CachedToken cached_token_from_tokens(Tokens tokens, std::optional<std::string> pending_refresh_token) {
    // Read before the access token is moved out in the next statement.
    double expires_at = access_token_expiry(tokens.access_token);
    return CachedToken{std::move(tokens.access_token), std::move(tokens.refresh_token),
                       std::move(pending_refresh_token), expires_at};
}

asio::awaitable<std::optional<std::string>> read_stored_token(AuthSession session) {
    // The closure owns its own reference to the store, so the blocking work does not depend on
    // this coroutine's frame. The other helpers copy what they need in the same way.
    auto store = session.store;
    auto read = [store] { return store->get(); };
    co_return co_await spawn_blocking(std::move(read));
}

asio::awaitable<void> save_stored_token(AuthSession session, std::string token) {
    auto store = session.store;
    auto save = [store, token = std::move(token)] { store->set(token); };
    co_await spawn_blocking(std::move(save));
}

asio::awaitable<void> remove_stored_token(AuthSession session) {
    auto store = session.store;
    auto remove = [store] { store->remove(); };
    co_await spawn_blocking(std::move(remove));
}

asio::awaitable<SessionFile> read_session_record(AuthSession session) {
    auto folder = session.state_dir;
    auto load = [folder] { return load_session_file(folder); };
    co_return co_await spawn_blocking(std::move(load));
}

asio::awaitable<void> change_session_record(AuthSession session, std::function<void(SessionFile&)> change) {
    auto folder = session.state_dir;
    auto write = [folder, change = std::move(change)] { update_session_file(folder, change); };
    co_await spawn_blocking(std::move(write));
}

}  // namespace zantrove
