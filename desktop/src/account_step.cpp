#include "desktop/src/account_step.hpp"

#include <string>

#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

namespace asio = boost::asio;

AccountSlot::AccountSlot(AccountStepLimits limits, AccountConnector connect)
    : limits_(limits), connect_(std::move(connect)) {}

AccountConnector account_connector(Settings settings, EnvLookup environment) {
    return [settings = std::move(settings), environment = std::move(environment)](AuthSession session) {
        return connect_account(std::move(session), convex_deployment_url(settings, environment),
                               account_client_options(settings));
    };
}

asio::awaitable<void> AccountSlot::clear() {
    AsyncMutex::Guard slot = co_await mutex_.lock();
    connection_.reset();
}

asio::awaitable<AsyncMutex::Guard> AccountSlot::acquire_connection(AuthSession session) {
    AsyncMutex::Guard slot = co_await mutex_.lock();

    // Only the assurance that the stored sign-in still works is needed: the connection renews its own token. The
    // refresh runs as a task of its own, so giving up the wait leaves it to complete.
    try {
        co_await with_timeout(limits_.refresh, refresh_credentials(session, false),
                              std::string(kAuthenticationTimedOut));
    } catch (...) {
        connection_.reset();
        throw;
    }

    const std::optional<Profile> profile = load_session_file(session.state_dir).user;
    if (!profile) throw Error(std::string(kNoSavedProfile));

    if (connection_ && connection_->user_id != profile->id) connection_.reset();
    if (!connection_) {
        AccountConnection opened =
            co_await with_timeout(limits_.connect, connect_(session), std::string(kConnectingTimedOut));
        opened.user_id = profile->id;
        connection_.emplace(std::move(opened));
    }
    co_return slot;
}

}  // namespace zantrove::desktop
