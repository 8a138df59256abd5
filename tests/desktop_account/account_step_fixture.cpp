/*
 * Prepares a signed-in account and drives the account step against the doubles. SetUp stores the
 * first refresh token and the standing backend answers; a test then queues a token answer, makes a
 * slot and runs step, which passes probe to the slot and turns a failure into text. The connection
 * numbers recorded by the Convex double tell a reused connection from a new one. Between steps a
 * test can change the saved profile or empty the token cache.
 */
#include "tests/desktop_account/account_step_fixture.hpp"

#include "apps/service/src/auth/session_update.hpp"
#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/error.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

asio::awaitable<int> probe(const ConvexClient& client) {
    const FunctionResult result = co_await client.query(kProbe, ConvexArgs{});
    // A function error comes back as a result, not as an exception, so it is thrown here for the
    // step to fail.
    if (result.kind != FunctionResult::Kind::value) throw Error("Convex function probe:ping failed: " + result.message);
    co_return 0;
}

void AccountStepTest::SetUp() {
    world_.store->set("rt_1");
    convex_.on("users:me", ConvexReply::of(Json{{"id", "u1"},
                                                {"email", "ada@example.com"},
                                                {"billing", Json{{"plan", "trial"}, {"granted", false}}}}));
    convex_.on(kProbe, ConvexReply::of("pong"));
}

void AccountStepTest::answer_refresh(const std::string& rotated, std::chrono::milliseconds delay) {
    // The expiry is in seconds: kClockStart divided by 1000, plus 3600, is one hour after the
    // clock's start.
    auto reply = token_reply(access_token_expiring_at(kClockStart / 1000.0 + 3600), rotated);
    reply.delay = delay;
    world_.workos.enqueue("/authenticate", reply);
}

std::unique_ptr<desktop::AccountSlot> AccountStepTest::make_slot(desktop::AccountStepLimits limits) {
    auto connect = [url = convex_.url()](AuthSession session) {
        ConvexClientOptions options;
        options.initial_backoff = 10ms;
        options.max_backoff = 50ms;
        return connect_account(std::move(session), url, std::move(options));
    };
    return std::make_unique<desktop::AccountSlot>(limits, connect);
}

std::string AccountStepTest::step(desktop::AccountSlot& slot) {
    try {
        run_task(runtime_, slot.with_account(world_.session(), probe));
    } catch (const std::exception& failure) {
        return render_chain(failure);
    }
    return "";
}

std::vector<std::uint64_t> AccountStepTest::probe_connections() const {
    std::vector<std::uint64_t> numbers;
    for (const auto& call : convex_.calls_to(kProbe))
        numbers.push_back(call.connection);
    return numbers;
}

void AccountStepTest::set_profile_id(const std::string& id) {
    update_session_file(world_.state.path(), [&](SessionFile& record) {
        if (id.empty()) {
            record.user.reset();
        } else {
            record.user = Profile{id, "ada@example.com", std::nullopt};
        }
    });
}

void AccountStepTest::forget_cached_token() {
    // The coroutine reads cache through the lambda object, so the lambda is a named variable that
    // outlives the run.
    auto forget = [cache = world_.cache]() -> asio::awaitable<void> {
        AsyncMutex::Guard guard = co_await cache->mutex.lock();
        cache->token.reset();
    };
    run_task(runtime_, forget());
}

}  // namespace zantrove::testing
