#pragma once

// The account step: the one way the shell reaches the backend in the signed-in user's name. It holds the account
// slot (the one authenticated backend connection of the process, an async FIFO mutex around it) for the whole
// exchange, makes sure the stored sign-in still yields an access token, reuses the cached connection while it
// belongs to the saved profile's user or opens a new one, and runs one backend call on it. Each of the three waits
// (credential refresh, connection set-up, the backend call) has its own limit of 15 s; waiting for the slot has
// none. The step's own failures are plain messages; every other failure passes through unchanged.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/account/connection.hpp"
#include "apps/service/src/auth/session_credentials.hpp"
#include "apps/service/src/convex/client.hpp"
#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/settings.hpp"

namespace zantrove::desktop {

inline constexpr std::string_view kAuthenticationTimedOut =
    "Authenticating the zantrove account timed out after 15 seconds; the credential transaction is still completing "
    "safely.";
inline constexpr std::string_view kNoSavedProfile = "The saved zantrove sign-in has no profile; sign in again.";
inline constexpr std::string_view kConnectingTimedOut = "Connecting to zantrove timed out.";
inline constexpr std::string_view kRequestTimedOut = "The zantrove request timed out.";

// The three limits, each measured from the start of its own wait (tests shorten them).
struct AccountStepLimits {
    Duration refresh = std::chrono::seconds(15);
    Duration connect = std::chrono::seconds(15);
    Duration call = std::chrono::seconds(15);
};

// Opens the authenticated connection of an account session (connect_account in the application).
using AccountConnector = std::function<boost::asio::awaitable<AccountConnection>(AuthSession)>;

// The application's connector: connect_account to the deployment of convex_deployment_url (read at each
// connection) with the build's client options.
AccountConnector account_connector(Settings settings, EnvLookup environment);

// The account slot with its step. Waiters are served in the order in which they asked; the slot is not
// re-entrant: a backend call must not run the step again.
class AccountSlot {
public:
    AccountSlot(AccountStepLimits limits, AccountConnector connect);
    AccountSlot(const AccountSlot&) = delete;
    AccountSlot& operator=(const AccountSlot&) = delete;

    // Runs `call` with the client of the session's connection and returns its result or failure unchanged; see
    // above for the step's own failures. The slot is released on every path, also when the caller abandons the
    // step; a connection is stored only once its opening has completed.
    template <typename Call>
    auto with_account(AuthSession session, Call call)
        -> boost::asio::awaitable<typename std::invoke_result_t<Call&, const ConvexClient&>::value_type>;

    // Drops the cached connection, waiting for the slot like the step.
    boost::asio::awaitable<void> clear();

private:
    // Steps 1 to 6: the slot, held, with a connection for the saved profile's user in it.
    boost::asio::awaitable<AsyncMutex::Guard> acquire_connection(AuthSession session);

    AccountStepLimits limits_;
    AccountConnector connect_;
    AsyncMutex mutex_;
    std::optional<AccountConnection> connection_;  // guarded by mutex_
};

template <typename Call>
auto AccountSlot::with_account(AuthSession session, Call call)
    -> boost::asio::awaitable<typename std::invoke_result_t<Call&, const ConvexClient&>::value_type> {
    AsyncMutex::Guard slot = co_await acquire_connection(std::move(session));
    const ConvexClient client = connection_->client();
    co_return co_await with_timeout(limits_.call, call(client), std::string(kRequestTimedOut));
}

}  // namespace zantrove::desktop
