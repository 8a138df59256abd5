#pragma once

// DesktopState: the managed state that the account commands, the dashboard snapshot and the clean uninstall share.
// Built once by the set-up hook and kept until the process ends; commands bind it as `state`. When a task holds
// more than one of its locks it takes them in the order poll_lock, sign_in, connection.

#include <atomic>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/auth/session_credentials.hpp"
#include "desktop/src/account_step.hpp"
#include "desktop/src/sign_in.hpp"
#include "packages/base/src/async_lock.hpp"

namespace zantrove::desktop {

class DesktopState {
public:
    // The session comes from new_auth_session (which fails when the private state folder cannot be made); the
    // connector opens the account's backend connection (account_connector in the application).
    DesktopState(AuthSession session, AccountConnector connect, AccountStepLimits limits = {});
    DesktopState(const DesktopState&) = delete;
    DesktopState& operator=(const DesktopState&) = delete;

    // The account step on this state's session and account slot (see account_step.hpp).
    template <typename Call>
    auto with_account(Call call) {
        return connection.with_account(session, std::move(call));
    }
    // Empties the account slot, so that the next account operation connects afresh.
    boost::asio::awaitable<void> clear_connection() { return connection.clear(); }

    // The account session handle: client identifier, private state folder, credential store, token cache.
    const AuthSession session;
    // The one authenticated backend connection of the process.
    AccountSlot connection;
    // At most one device sign-in in progress.
    SignInSlot sign_in;
    // Held by sign_in_poll for its whole run.
    AsyncMutex poll_lock;
    // Set once by the clean uninstall when it has finished; never cleared.
    std::atomic<bool> uninstall_completed = false;
};

}  // namespace zantrove::desktop
