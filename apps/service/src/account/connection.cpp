/*
 * Opens a signed-in Convex connection and keeps its token fresh. connect_account obtains an access
 * token before anything is opened, then opens the client, gives it a token provider and starts
 * renew_convex_auth with a second client handle. The provider and the renewal task share one token
 * cache through their copies of the AuthSession, so a token renewed by one is seen by the other.
 * The resulting AccountConnection owns its client handle and the task, and its destructor gives up
 * both.
 */
#include "apps/service/src/account/connection.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "apps/service/src/account/operations.hpp"
#include "apps/service/src/auth/workos.hpp"
#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kRenewalStep{30};
constexpr double kRenewBeforeExpiryMillis = 30'000.0;

// Parameters by value put the session and the cell in the coroutine frame, so a call under way
// does not depend on the provider lambda still existing.
asio::awaitable<std::optional<std::string>> provide_token(AuthSession session, std::shared_ptr<TokenCell> cell,
                                                          bool force_refresh) {
    co_return co_await current_access_token(std::move(session), std::move(cell), force_refresh);
}

}  // namespace

AccountConnection::AccountConnection(ConvexClient client, TaskHandle<void> renewal)
    : client_(std::move(client)), renewal_(std::move(renewal)) {}

AccountConnection::~AccountConnection() {
    close();
}

// The exchanges leave `other` with an empty client and an empty handle, so its destructor does not
// abort the task that now belongs here.
AccountConnection::AccountConnection(AccountConnection&& other) noexcept
    : user_id(std::move(other.user_id)),
      client_(std::exchange(other.client_, ConvexClient())),
      renewal_(std::exchange(other.renewal_, TaskHandle<void>())) {}

AccountConnection& AccountConnection::operator=(AccountConnection&& other) noexcept {
    if (this != &other) {
        close();
        user_id = std::move(other.user_id);
        client_ = std::exchange(other.client_, ConvexClient());
        renewal_ = std::exchange(other.renewal_, TaskHandle<void>());
    }
    return *this;
}

void AccountConnection::close() {
    client_ = ConvexClient();
    if (renewal_) renewal_.abort();
    renewal_ = TaskHandle<void>();
}

std::string convex_deployment_url(const Settings& settings, const EnvLookup& environment) {
    if (auto value = read_setting_env(environment, "ZANTROVE_CONVEX_URL")) return *value;
    return settings.convex_url;
}

ConvexClientOptions account_client_options(const Settings& settings) {
    ConvexClientOptions options;
    options.client_id = "zantrove-" + settings.app_version;
    return options;
}

TokenProvider account_token_provider(AuthSession session, std::string token) {
    auto cell = std::make_shared<TokenCell>(std::move(token));
    // Copies of the provider share the cell, so the opening token is handed out once; later calls
    // go through the session's cache.
    return [session = std::move(session), cell = std::move(cell)](bool force_refresh) {
        return provide_token(session, cell, force_refresh);
    };
}

asio::awaitable<AccountConnection> connect_account(AuthSession session, std::string deployment_url,
                                                   ConvexClientOptions options) {
    std::string token;
    try {
        token = co_await refresh_credentials(session, false);
    } catch (...) {
        rethrow_with("Could not authenticate the zantrove Convex connection.");
    }
    TokenProvider provider = account_token_provider(session, std::move(token));
    std::string address = std::move(deployment_url);

    asio::any_io_executor current = co_await asio::this_coro::executor;
    asio::any_io_executor executor = Runtime::of(current).executor();
    ConvexClient client;
    try {
        client = co_await ConvexClient::open(executor, address, std::move(options));
    } catch (...) {
        rethrow_with("Failed to connect to Convex deployment " + address + ".");
    }
    client.set_token_provider(std::move(provider));
    AccountConnection connection(client, spawn_detached(executor, renew_convex_auth(session, client)));
    // From here the connection and the renewal task hold the client; a local handle would outlive
    // `connection` if a call below threw.
    client = ConvexClient();

    // A failure here drops `connection`: the client closes and the renewal stops.
    std::optional<UserView> me = co_await fetch_me(connection.client());
    if (!me) co_await ensure_me(connection.client());
    co_return connection;
}

asio::awaitable<void> renew_convex_auth(AuthSession session, ConvexClient client) {
    const Clock& clock = *session.clock;
    std::optional<double> expiry = co_await cached_token_expiry(session);
    for (;;) {
        // With an expiry of 1,000,000 and a clock at 900,000 the target is 970,000 and the wait 70
        // seconds, slept as 30, 30 and 10 because the clock is read again each round. No cached
        // expiry gives target 0, long past, so the renewal runs at once.
        double target = expiry ? *expiry - kRenewBeforeExpiryMillis : 0.0;
        double wait_seconds = (target - clock.unix_millis()) / 1000.0;
        if (wait_seconds > 0) {
            auto wait = std::chrono::duration<double>(std::min(wait_seconds, double(kRenewalStep.count())));
            co_await clock.sleep(std::chrono::duration_cast<Duration>(wait));
            continue;
        }
        std::exception_ptr failure;
        try {
            // Unforced is enough: get_access_token reuses a cached token only with more than 60
            // seconds left, and gives back one that another caller has already renewed.
            std::string token = co_await refresh_credentials(session, false);
            client.set_token_provider(account_token_provider(session, std::move(token)));
            expiry = co_await cached_token_expiry(session);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Aborted with its connection: end without a word.
            asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
            log::warn("zantrove::convex", "Could not renew the zantrove sign-in; retrying.", {{"error", failure}});
        }
        // Also after a success, so a token with an unreadable expiry (0) is renewed about every 30
        // seconds instead of without pause.
        co_await clock.sleep(kRenewalStep);
    }
}

}  // namespace zantrove
