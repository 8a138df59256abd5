/*
 * Replaces the host lookup with one that blocks, then checks that an HTTP request and a WebSocket
 * connection still end at their own time limits and that a numeric address does not need the
 * lookup. The blocking object must exist before the code under test starts, and its destruction
 * lets the waiting lookups finish. The last test runs without it and asks for localhost.
 */
#include "apps/service/src/net/resolve.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "apps/service/src/net/http_client.hpp"
#include "apps/service/src/net/tls.hpp"
#include "apps/service/src/net/web_socket.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/failure.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::failure_of;
using testing::run_async;

// Name servers that never answer: every lookup hangs until the test ends.
class SilentResolver {
public:
    SilentResolver() {
        // The lambda holds its own reference to the state, because a lookup abandoned by a
        // timed-out caller can still be using the mutex after this object is gone.
        testing_seams::set_host_lookup([state = state_](const std::string&, std::uint16_t) {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->released; });
            Resolved unanswered;
            unanswered.error = boost::asio::error::host_not_found_try_again;
            return unanswered;
        });
    }
    ~SilentResolver() {
        testing_seams::set_host_lookup(nullptr);
        std::lock_guard lock(state_->mutex);
        // Set under the mutex, so a waiter cannot test the flag, miss the change and then sleep
        // through the notification.
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(ResolveHost, TimeLimitsHoldWhileNameServersAreSilent) {
    SilentResolver silent;

    const HttpClient client({.user_agent = "zantrove/0.14.0", .timeout = 300ms});
    HttpRequest request;
    request.url = "https://api.stalled.example/user_management/authorize/device";
    // The lookup is released only when the test ends, so this returns only if the limit covers
    // name resolution too.
    EXPECT_EQ(failure_of([&] { run_async(client.send(request)); }), "The request timed out after 300 ms");

    auto endpoint = std::make_shared<WebSocketEndpoint>();
    endpoint->host = "sync.stalled.example";
    endpoint->port = 443;
    endpoint->target = "/api/sync";
    endpoint->tls = true;
    auto options = std::make_shared<WebSocketOptions>();
    options->connect_timeout = 300ms;
    options->tls = tls_context_for(std::nullopt);
    // The text names the resolving step, which shows that the limit struck there and not while
    // connecting.
    EXPECT_EQ(failure_of([&] { run_async(WebSocket::connect(endpoint, options)); }),
              "Failed to resolve sync.stalled.example: The socket was closed due to a timeout");
}

TEST(ResolveHost, NumbersNeedNoLookup) {
    SilentResolver silent;  // a lookup would hang
    const Resolved number = run_async(resolve_host("127.0.0.1", 8080));
    ASSERT_FALSE(number.error);
    ASSERT_EQ(number.endpoints.size(), 1u);
    EXPECT_EQ(number.endpoints.begin()->endpoint().port(), 8080);
}

TEST(ResolveHost, TheSystemResolverAnswersForLocalhost) {
    const Resolved local = run_async(resolve_host("localhost", 443));
    ASSERT_FALSE(local.error) << local.error.message();
    ASSERT_GT(local.endpoints.size(), 0u);
    EXPECT_TRUE(local.endpoints.begin()->endpoint().address().is_loopback());
}

}  // namespace
}  // namespace zantrove
