#pragma once

// The authenticated connection to the Convex deployment of a signed-in account:
// the deployment address, the opening (credential transaction, client, token
// provider, renewal task, users:me and, for a user the backend does not know
// yet, users:ensureMe) and the renewal task that keeps the connection's access
// token fresh.
//
// The renewal task wakes at most every 30 seconds, renews the token 30 seconds
// before it expires (at once when nothing is cached), hands a new token
// provider to the client and pauses 30 seconds after every attempt. It only
// logs its failures ("Could not renew the zantrove sign-in; retrying.", target
// `zantrove::convex`) and runs until the connection is dropped.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/auth/session_credentials.hpp"
#include "apps/service/src/convex/client.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/base/src/task.hpp"

namespace zantrove {

// An open connection. Move-only; dropping it closes its client handle and then
// aborts its renewal task (which holds the other handle, so the connection ends
// once the task has stopped).
class AccountConnection {
public:
    AccountConnection() = default;
    AccountConnection(ConvexClient client, TaskHandle<void> renewal);
    ~AccountConnection();
    AccountConnection(AccountConnection&& other) noexcept;
    AccountConnection& operator=(AccountConnection&& other) noexcept;
    AccountConnection(const AccountConnection&) = delete;
    AccountConnection& operator=(const AccountConnection&) = delete;

    const ConvexClient& client() const { return client_; }
    const TaskHandle<void>& renewal() const { return renewal_; }

    // The saved profile's id for which the account step opened it
    // (connect_account leaves it empty).
    std::string user_id;

private:
    void close();

    ConvexClient client_;
    TaskHandle<void> renewal_;
};

// ZANTROVE_CONVEX_URL of the environment as read by read_setting_env, else the
// settings' deployment. Reads the environment on every call.
std::string convex_deployment_url(const Settings& settings, const EnvLookup& environment);

// The client's options for this build: "zantrove-{version}" as its
// Convex-Client name, the rest as ConvexClientOptions has it.
ConvexClientOptions account_client_options(const Settings& settings);

// Opens the connection for the session's account to the deployment at
// `deployment_url` (convex_deployment_url). Failures: "Could not
// authenticate the zantrove Convex connection." over the credential
// transaction's failure (nothing opened); "Failed to connect to Convex
// deployment {address}." over the client's; the failure of users:me or
// users:ensureMe unchanged (the connection is closed and its renewal stopped).
// Abandoning it (a time limit) drops whatever it had opened.
boost::asio::awaitable<AccountConnection> connect_account(AuthSession session, std::string deployment_url,
                                                          ConvexClientOptions options);

// The renewal task's body; never returns (it ends when aborted).
boost::asio::awaitable<void> renew_convex_auth(AuthSession session, ConvexClient client);

// The token provider handed to the client: `current_access_token` with its own
// copy of the session and a cell holding `token`.
TokenProvider account_token_provider(AuthSession session, std::string token);

}  // namespace zantrove
