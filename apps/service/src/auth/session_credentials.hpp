#pragma once

// The account session (AuthSession) with its access-token cache, and the credential transaction that hands out
// access tokens (refresh_credentials). The transaction and the completions of a sign-in and a sign-out
// (session_completion.hpp) change the credential store, the cache and the session record together, always under
// the session mutex (the cache's lock, inside the process) and then credentials.lock (across processes). Lock
// order: session mutex, credentials.lock, session.lock; released in reverse.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/auth/session_file.hpp"
#include "apps/service/src/auth/storage.hpp"
#include "apps/service/src/auth/workos.hpp"
#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/clock.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove {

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

// The cache value for a token reply. The expiry is the access token's (access_token_expiry). The reply's user is
// dropped.
CachedToken cached_token_from_tokens(Tokens tokens, std::optional<std::string> pending_refresh_token);

// -- the blocking steps of the transactions, on the blocking pool (the task waits for them holding its locks) --

boost::asio::awaitable<std::optional<std::string>> read_stored_token(AuthSession session);
boost::asio::awaitable<void> save_stored_token(AuthSession session, std::string token);
boost::asio::awaitable<void> remove_stored_token(AuthSession session);
boost::asio::awaitable<SessionFile> read_session_record(AuthSession session);
// One update_session_file of the session's state folder.
boost::asio::awaitable<void> change_session_record(AuthSession session, std::function<void(SessionFile&)> change);

}  // namespace zantrove
