/*
 * Drives a real Convex client over local sockets against a scripted double, and checks both what
 * the caller gets and what crossed the wire. The fixture runs the client on its own io_context
 * threads while the test thread blocks on futures and reads the messages, calls and connections
 * the double recorded. Tests of the reconnect pauses use a manual clock and a pause picker that
 * returns its ceiling, so the pauses are exact. The later tests run the client on a Runtime or
 * through call_convex_function, and also check the log events these produce.
 */
#include "apps/service/src/convex/client.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <ostream>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "apps/service/src/convex/functions.hpp"
#include "apps/service/src/diagnostics/trace.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/doubles/convex/convex_double.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ConvexCall;
using testing::ConvexDouble;
using testing::ConvexReply;
using Json = nlohmann::ordered_json;

constexpr double kClockStart = 1'800'000'000'000.0;

// Hands out scripted tokens and records how it was asked.
class Tokens {
public:
    explicit Tokens(std::vector<std::string> tokens) : tokens_(tokens.begin(), tokens.end()) {}

    // The returned function holds the shared pointer, so the script stays alive for as long as a
    // client keeps the provider, even if the test lets go first.
    static TokenProvider provider(std::shared_ptr<Tokens> self) {
        return [self](bool force_refresh) { return next(self, force_refresh); };
    }

    std::vector<bool> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Set this before handing the provider to a client: the test writes it without the mutex,
    // while the provider reads it on an io_context thread.
    bool fail = false;

private:
    // The request is recorded before anything can fail, so a throwing or empty provider still
    // shows up in requests(). Nothing is awaited in the body, so the lock is not held across a
    // suspension.
    static asio::awaitable<std::optional<std::string>> next(std::shared_ptr<Tokens> self, bool force_refresh) {
        std::lock_guard lock(self->mutex_);
        self->requests_.push_back(force_refresh);
        if (self->fail) throw Error("The sign-in is gone.");
        if (self->tokens_.empty()) co_return std::nullopt;
        std::string token = self->tokens_.front();
        // The last token stays in the queue and is handed out again: a script of t1, t2 answers
        // three requests with t1, t2, t2.
        if (self->tokens_.size() > 1) self->tokens_.pop_front();
        co_return token;
    }

    mutable std::mutex mutex_;
    std::deque<std::string> tokens_;
    std::vector<bool> requests_;
};

// The calling connection's token, or null.
ConvexReply token_of(const ConvexCall& call) {
    return ConvexReply::of(call.token ? Json(*call.token) : Json(nullptr));
}

// Owns the double, the io_context with its threads, and the client under test. A test scripts
// replies on convex_, calls open(), and then issues calls from the test thread, which does not run
// the io_context itself and may therefore block on results.
class ConvexClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The threads start before there is any client to serve. The work guard in work_ keeps
        // run() from returning while the context is idle.
        for (int i = 0; i < thread_count_; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }

    void TearDown() override {
        // The order matters. Letting go of the client first allows its connection to wind down
        // while the threads still run; dropping the guard then lets run() return once no work is
        // left; only after that can the joins finish.
        client_.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
    }

    // Launches the operation on the fixture's threads and returns at once, so that a test can act
    // while it is under way. An exception thrown by the operation is stored and comes out of the
    // future's get().
    template <typename T>
    std::future<T> start(asio::awaitable<T> operation) {
        return asio::co_spawn(io_, std::move(operation), asio::use_future);
    }

    // Blocks for the result, so it must not be called from an io_context thread. The ten second
    // limit turns a hang into a failed test; the operation itself is not cancelled when the limit
    // is hit.
    template <typename T>
    T run(asio::awaitable<T> operation) {
        auto future = start(std::move(operation));
        if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the operation hung");
        return future.get();
    }

    // Reconnect pauses between 10 ms and 50 ms keep the tests that use the real clock short.
    ConvexClientOptions fast_options() {
        ConvexClientOptions options;
        options.initial_backoff = 10ms;
        options.max_backoff = 50ms;
        return options;
    }

    // If connecting fails, the exception leaves run() before the assignment, so client_ keeps its
    // earlier state. The reference stays valid until client_ is reset or assigned again.
    ConvexClient& open() {
        client_ = run(ConvexClient::open(io_.get_executor(), convex_.url(), fast_options()));
        return *client_;
    }

    FunctionResult query(const std::string& name, ConvexArgs args = {}) {
        // Needs an engaged client_, so open() or a direct assignment has to come first.
        return run(client_->query(name, std::move(args)));
    }

    // Collects over all connections in the order of the double's record. Index 1 of the Connect
    // messages is therefore the second connection's.
    std::vector<Json> messages_of_type(const std::string& type) const {
        std::vector<Json> found;
        for (const auto& message : convex_.messages()) {
            if (message.message["type"] == type) found.push_back(message.message);
        }
        return found;
    }

    // Read by SetUp, so a derived fixture can still change it in its constructor.
    int thread_count_ = 2;
    // The short interval lets the ping test see several rounds quickly.
    ConvexDouble convex_{ConvexDouble::Options{.ping_interval = 20ms}};
    asio::io_context io_;
    // Built from the context's executor, so it has to be declared after io_. It is optional so
    // that TearDown can release it while the context still exists.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    std::optional<ConvexClient> client_;
};

TEST_F(ConvexClientTest, QueryRoundTripAddsThenRemovesTheQuery) {
    convex_.on("users:me", ConvexReply::of(Json{{"id", "u1"}, {"n", {{"$integer", "KgAAAAAAAAA="}}}}));
    open();
    auto result = query("users:me", {{"trace", ConvexValue("t1")}});
    EXPECT_EQ(result, FunctionResult::ok(ConvexValue(
                          ConvexValue::Object{{"id", ConvexValue("u1")}, {"n", ConvexValue::integer(42)}})));
    EXPECT_EQ(query("users:me"), result);
    // Each query adds itself to the set and removes itself once answered, so two queries make four
    // messages. The last removal may go out after the caller already has its result, hence the
    // wait.
    ASSERT_TRUE(convex_.wait_until([&] { return messages_of_type("ModifyQuerySet").size() == 4; }, 5s));

    auto connect = messages_of_type("Connect").at(0);
    EXPECT_EQ(connect["connectionCount"], 0);
    EXPECT_EQ(connect["lastCloseReason"], "InitialConnect");
    EXPECT_EQ(connect["sessionId"].get<std::string>().size(), 36u);
    auto changes = messages_of_type("ModifyQuerySet");
    EXPECT_EQ(changes[0].dump(), R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":1,"modifications":[)"
                                 R"({"type":"Add","queryId":0,"udfPath":"users:me","args":[{"trace":"t1"}]}]})");
    // Versions form a chain: the add goes from 0 to 1, this removal from 1 to 2, and the second
    // query's add starts at 2.
    EXPECT_EQ(changes[1].dump(), R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[)"
                                 R"({"type":"Remove","queryId":0}]})");
    // Query ids are not reused: the second query gets 1 although query 0 has already left the set.
    EXPECT_EQ(changes[2]["modifications"][0]["queryId"], 1);
    EXPECT_EQ(changes[2]["baseVersion"], 2);
    EXPECT_EQ(convex_.calls_to("users:me").at(1).args, Json::object());
}

TEST_F(ConvexClientTest, OutcomesOfEveryKind) {
    convex_.on("q:fails", ConvexReply::error("boom\nat line 2"));
    convex_.on("a:taken", ConvexReply::application_error("Taken", Json{{"code", "TAKEN"}}));
    convex_.on("a:null", ConvexReply::application_error("Null data", nullptr));
    convex_.on("m:count", ConvexReply::of(Json{{"$integer", "KgAAAAAAAAA="}}).after(20ms));
    convex_.on("m:fails", ConvexReply::error("no"));
    open();
    EXPECT_EQ(query("q:fails"), FunctionResult::error("boom\nat line 2"));
    EXPECT_EQ(
        run(client_->action("a:taken", {})),
        FunctionResult::application_error("Taken", ConvexValue(ConvexValue::Object{{"code", ConvexValue("TAKEN")}})));
    // Null error data must still give an application error, distinct from the plain error outcomes
    // in this test.
    EXPECT_EQ(run(client_->action("a:null", {})), FunctionResult::application_error("Null data", ConvexValue()));
    EXPECT_EQ(run(client_->mutation("m:count", {})), FunctionResult::ok(ConvexValue::integer(42)));
    EXPECT_EQ(run(client_->mutation("m:fails", {})), FunctionResult::error("no"));
    EXPECT_EQ(query("missing:fn"), FunctionResult::error("Could not find public function for 'missing:fn'"));
    // The two actions took ids 0 and 1, so the first mutation carries 2. The query that ran before
    // them used up no request id.
    auto requests = messages_of_type("Action");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["requestId"], 0);
    EXPECT_EQ(messages_of_type("Mutation").at(0)["requestId"], 2);  // one counter for both kinds
}

TEST_F(ConvexClientTest, ActionsRunSideBySide) {
    // The long delay leaves the fast action ample time to finish while this one is still pending.
    // A client that ran actions one after another would have the slow one done by the time the
    // fast one returned.
    convex_.on("a:slow", ConvexReply::of("slow").after(2s));
    convex_.on("a:fast", ConvexReply::of("fast"));
    open();
    auto slow = start(client_->action("a:slow", {}));
    EXPECT_EQ(run(client_->action("a:fast", {})), FunctionResult::ok(ConvexValue("fast")));
    EXPECT_NE(slow.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(slow.get(), FunctionResult::ok(ConvexValue("slow")));
}

TEST_F(ConvexClientTest, MalformedFunctionNamesFailBeforeAnythingIsSent) {
    open();
    // Among the refused names are one with a space, one with no function after the colon, one with
    // no module before it, one with too many parts and one with a letter outside ASCII.
    for (const char* name : {"", "users me", "users:", ":me", "a:b:c", "caf\xc3\xa9:x"}) {
        try {
            query(name);
            ADD_FAILURE() << name;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(),
                      "Invalid Convex function name \"" + std::string(name) + "\"; expected module:function.");
        }
    }
    // An unacceptable argument key is refused at the same stage as a bad name. The check below
    // covers both: no query set change reached the double.
    EXPECT_THROW(query("users:me", {{"$bad", ConvexValue()}}), Error);
    EXPECT_TRUE(messages_of_type("ModifyQuerySet").empty());
}

TEST_F(ConvexClientTest, TokenProviderAuthenticatesBeforeTheCallsAfterIt) {
    convex_.on("users:me", token_of);
    open();
    auto tokens = std::make_shared<Tokens>(std::vector<std::string>{"t1"});
    client_->set_token_provider(Tokens::provider(tokens));
    // Nothing is awaited between setting the provider and this call. The answer still carries t1,
    // which shows that the token was sent ahead of the query.
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("t1")));
    EXPECT_EQ(tokens->requests(), std::vector<bool>{false});
    auto auth = messages_of_type("Authenticate").at(0);
    EXPECT_EQ(auth.dump(), R"({"type":"Authenticate","tokenType":"User","value":"t1","baseVersion":0})");

    // A new provider replaces the old one and authenticates at once.
    auto next = std::make_shared<Tokens>(std::vector<std::string>{"t2"});
    client_->set_token_provider(Tokens::provider(next));
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("t2")));
    // The authentication version counts on within a connection: the first token was sent at base
    // version 0, so its replacement is sent at 1.
    EXPECT_EQ(messages_of_type("Authenticate").at(1)["baseVersion"], 1);
    EXPECT_EQ(next->requests(), std::vector<bool>{false});
}

TEST_F(ConvexClientTest, FailingProviderLeavesTheConnectionUnauthenticated) {
    convex_.on("users:me", token_of);
    open();
    auto tokens = std::make_shared<Tokens>(std::vector<std::string>{"t1"});
    // The provider now throws instead of returning a token. The query below still completes, and
    // the double sees no token, so token_of answers null.
    tokens->fail = true;
    client_->set_token_provider(Tokens::provider(tokens));
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue()));
    EXPECT_TRUE(messages_of_type("Authenticate").empty());
}

TEST_F(ConvexClientTest, SurvivesADroppedConnectionAndReauthenticatesWithoutForcingARefresh) {
    // A queued reply is used up by one call, and the reply set with on() answers the calls after
    // it. Here the first attempt loses its connection and the second one is answered.
    convex_.enqueue("users:me", ConvexReply::drop());
    convex_.on("users:me", token_of);
    open();
    auto tokens = std::make_shared<Tokens>(std::vector<std::string>{"t1", "t2"});
    client_->set_token_provider(Tokens::provider(tokens));
    // The first connection authenticated with t1 and was dropped by the query. The second asked
    // the provider again and got t2, so this answer comes from the repeated query, and the caller
    // notices nothing of the loss.
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("t2")));
    // A lost connection is no reason to rotate the sign-in: the provider may hand out its cached token.
    EXPECT_EQ(tokens->requests(), (std::vector<bool>{false, false}));
    EXPECT_EQ(convex_.connections(), 2u);
    auto auths = convex_.authentications();
    ASSERT_EQ(auths.size(), 2u);
    EXPECT_EQ(auths[1].token, "t2");
    EXPECT_EQ(auths[1].connection, 2u);
    auto connects = messages_of_type("Connect");
    EXPECT_EQ(connects[1]["connectionCount"], 1);
    // The session id survives a reconnect, while connectionCount moves from 0 to 1.
    EXPECT_EQ(connects[1]["sessionId"], connects[0]["sessionId"]);
    EXPECT_EQ(connects[1]["lastCloseReason"], "ConnectionLost");
    // The query was added again on the new connection, its set starting over at version 0.
    auto last_add = messages_of_type("ModifyQuerySet").at(1);
    // This is the second set change overall, because the first query was never answered and so
    // never removed. The query keeps its id 0 even though the version chain restarts.
    EXPECT_EQ(last_add["baseVersion"], 0);
    EXPECT_EQ(last_add["modifications"][0]["queryId"], 0);
}

TEST_F(ConvexClientTest, CallsMadeDuringAnOutageCompleteAfterIt) {
    convex_.on("users:me", token_of);
    convex_.on("users:ensureMe", token_of);
    open();
    auto tokens = std::make_shared<Tokens>(std::vector<std::string>{"t1", "t2"});
    client_->set_token_provider(Tokens::provider(tokens));
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("t1")));

    // Refusal has to be switched on before the drop. In the other order the client, which pauses
    // only a few milliseconds, could be connected again before the outage begins.
    convex_.set_refusing(true);
    convex_.drop_connections();
    // Calls started before the client sees the drop go out on the dead connection (and an action written there
    // fails); these are meant for the outage itself.
    ASSERT_TRUE(convex_.wait_until([&] { return convex_.refused_upgrades() > 0; }, 5s));
    auto during_query = start(client_->query("users:me", {}));
    auto during_action = start(client_->action("users:ensureMe", {}));
    // Four times the longest reconnect pause, so the client gets to retry while the calls must
    // stay pending.
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(during_query.wait_for(0s), std::future_status::ready);
    // Refused upgrades do not count as connections, so only the first one shows here.
    EXPECT_EQ(convex_.connections(), 1u);

    convex_.set_refusing(false);
    ASSERT_EQ(during_query.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(during_query.get(), FunctionResult::ok(ConvexValue("t2")));
    EXPECT_EQ(during_action.get(), FunctionResult::ok(ConvexValue("t2")));  // never written before: sent now
    EXPECT_EQ(tokens->requests(), (std::vector<bool>{false, false}));
}

TEST_F(ConvexClientTest, RejectedTokenLeadsToReauthenticationWithAFreshOne) {
    // The first request is not forced and yields the refused token. The refusal makes the client
    // ask again with force_refresh set, which yields the accepted one on a new connection.
    convex_.reject_token("stale");
    convex_.on("users:me", token_of);
    open();
    auto tokens = std::make_shared<Tokens>(std::vector<std::string>{"stale", "fresh"});
    client_->set_token_provider(Tokens::provider(tokens));
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("fresh")));
    EXPECT_EQ(tokens->requests(), (std::vector<bool>{false, true}));
    auto auths = convex_.authentications();
    ASSERT_EQ(auths.size(), 2u);
    EXPECT_FALSE(auths[0].accepted);
    EXPECT_TRUE(auths[1].accepted);
    EXPECT_EQ(messages_of_type("Connect").at(1)["lastCloseReason"], "AuthError");
}

TEST_F(ConvexClientTest, TokenRefusedOnEveryConnectionIsRetriedEverMoreSlowly) {
    convex_.reject_token("stale");
    auto clock = std::make_shared<testing::ManualClock>(kClockStart);
    auto options = fast_options();
    options.initial_backoff = 100ms;
    options.max_backoff = 1s;
    options.clock = clock;
    // Taking the ceiling itself as the pause removes the variation, so the recorded sleeps can be
    // compared exactly with the doubling schedule.
    options.pick_pause = [](std::chrono::milliseconds ceiling) { return ceiling; };
    client_ = run(ConvexClient::open(io_.get_executor(), convex_.url(), options));
    // With a single entry the script repeats the same refused token however often the client asks.
    auto tokens = std::make_shared<Tokens>(std::vector<std::string>{"stale"});
    client_->set_token_provider(Tokens::provider(tokens));
    // Each refused connection waits twice as long as the one before, up to the cap: a back-off that each
    // AuthError reset would retry (and ask for a token) ten times a second.
    const std::vector<Duration> schedule = {100ms, 200ms, 400ms, 800ms, 1s, 1s};
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        // The client must already be asleep when the clock moves; time advanced too early would
        // not count towards a pause that starts later. In the first round one sleep of 100 ms is
        // recorded, the clock advances by 100 ms, and the second connection appears, which is why
        // i + 2 is expected.
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        ASSERT_EQ(clock->sleeps().size(), i + 1);
        clock->advance(schedule[i]);
        ASSERT_TRUE(convex_.wait_until([&] { return convex_.connections() == i + 2; }, 5s));
    }
    // The last connection is refused as well and starts a seventh pause. Waiting for it makes the
    // record stable, and removing it leaves the six pauses of the schedule.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    auto sleeps = clock->sleeps();
    sleeps.pop_back();
    EXPECT_EQ(sleeps, schedule);
}

TEST_F(ConvexClientTest, TransitionThatDoesNotFollowTheLastOneIsAProtocolError) {
    // This reply's transition does not continue from the state the client holds. Its value must
    // not reach the caller: the client replaces the connection and asks again, which makes two
    // recorded calls.
    convex_.enqueue("users:me", ConvexReply::of("early").out_of_chain());
    convex_.on("users:me", ConvexReply::of("me"));
    open();
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("me")));
    EXPECT_EQ(convex_.connections(), 2u);
    EXPECT_EQ(messages_of_type("Connect").at(1)["lastCloseReason"], "ProtocolError");
    EXPECT_EQ(convex_.calls_to("users:me").size(), 2u);
}

TEST_F(ConvexClientTest, FatalErrorReconnectsRetriesAQueryAndFailsTheActionInFlight) {
    // Both functions fail fatally once and then work. This sets the query, which may be repeated,
    // against the action, which may not.
    convex_.enqueue("users:me", ConvexReply::fatal("Internal error"));
    convex_.on("users:me", ConvexReply::of("me"));
    convex_.enqueue("workspaces:create", ConvexReply::fatal("Internal error"));
    convex_.on("workspaces:create", ConvexReply::of("w9"));
    open();
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("me")));
    EXPECT_EQ(messages_of_type("Connect").at(1)["lastCloseReason"], "FatalError");
    EXPECT_EQ(convex_.calls_to("users:me").size(), 2u);

    // The action ran before the server failed: sending it again could create a second workspace.
    try {
        run(client_->action("workspaces:create", {}));
        ADD_FAILURE() << "the action completed";
    } catch (const ConvexConnectionLost& e) {
        // The rendered chain runs from the outer error to its cause, so the server's own message
        // remains visible behind the lost connection.
        EXPECT_EQ(render_chain(e),
                  "connection lost while the action was in flight: The Convex server reported a fatal error: "
                  "Internal error");
    }
    // Only the action in flight was failed. A new call goes out on the next connection and takes
    // the ordinary reply.
    EXPECT_EQ(run(client_->action("workspaces:create", {})), FunctionResult::ok(ConvexValue("w9")));
    EXPECT_EQ(convex_.calls_to("workspaces:create").size(), 2u);  // the failed one once, the new one once
}

TEST_F(ConvexClientTest, ActionsWrittenBeforeADropFailAndAreNotRunAgain) {
    // The delay is the window in which the connection can be dropped while the action is running.
    convex_.on("teams:create", ConvexReply::of("t1").after(300ms));
    open();
    auto first = start(client_->action("teams:create", {{"n", ConvexValue(1.0)}}));
    // The double must have received the call before the drop. An action that was not yet written
    // would be sent on the next connection instead of failing.
    ASSERT_TRUE(convex_.wait_until([&] { return convex_.calls_to("teams:create").size() == 1; }, 5s));
    convex_.drop_connections();
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(first.get(), ConvexConnectionLost);
    EXPECT_EQ(run(client_->action("teams:create", {{"n", ConvexValue(2.0)}})), FunctionResult::ok(ConvexValue("t1")));
    auto calls = convex_.calls_to("teams:create");
    ASSERT_EQ(calls.size(), 2u);
    // The argument 2.0 shows that the second run belongs to the new call and is not a repeat of
    // the first, which carried 1.0.
    EXPECT_EQ(calls[1].args, Json({{"n", 2.0}}));
}

TEST_F(ConvexClientTest, MutationsAreAppliedOnceAcrossReconnects) {
    convex_.on("m:add", [](const ConvexCall& call) { return ConvexReply::of(call.args["n"]).after(300ms); });
    convex_.on("m:late", ConvexReply::of("late").dropped_before_transition());
    open();
    // Applied, but the answer is lost with the connection: the mutation is sent again and answered from the
    // server's guard.
    auto unanswered = start(client_->mutation("m:add", {{"n", ConvexValue(7.0)}}));
    ASSERT_TRUE(convex_.wait_until([&] { return convex_.calls_to("m:add").size() == 1; }, 5s));
    convex_.drop_connections();
    ASSERT_EQ(unanswered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(unanswered.get(), FunctionResult::ok(ConvexValue(7.0)));
    // Two messages but a single recorded call: the client did send the mutation again, and the
    // double answered without running it a second time.
    EXPECT_EQ(messages_of_type("Mutation").size(), 2u);
    EXPECT_EQ(convex_.calls_to("m:add").size(), 1u);

    // Answered, then the connection drops before the state that includes it; no token provider, no query: the
    // new connection still learns the server's state and completes it.
    EXPECT_EQ(run(client_->mutation("m:late", {})), FunctionResult::ok(ConvexValue("late")));
    EXPECT_EQ(convex_.calls_to("m:late").size(), 1u);
    // The first connection was dropped by the test and the second by the reply to m:late. The
    // third delivered the state that completed the mutation.
    EXPECT_EQ(convex_.connections(), 3u);
}

TEST_F(ConvexClientTest, CallAnsweredWithFatalErrorOnEveryConnectionBacksOffToTheCap) {
    convex_.on("workspaces:listMine", ConvexReply::fatal("Internal error"));
    auto clock = std::make_shared<testing::ManualClock>(kClockStart);
    auto options = fast_options();
    options.initial_backoff = 100ms;
    options.max_backoff = 1s;
    options.clock = clock;
    // As above, the ceiling is used as the pause so that the schedule is exact.
    options.pick_pause = [](std::chrono::milliseconds ceiling) { return ceiling; };
    client_ = run(ConvexClient::open(io_.get_executor(), convex_.url(), options));
    auto tokens = std::make_shared<Tokens>(std::vector<std::string>{"t1"});
    client_->set_token_provider(Tokens::provider(tokens));
    // Started without waiting, because this query cannot complete: each attempt ends its
    // connection, and the client keeps repeating it.
    auto call = start(client_->query("workspaces:listMine", {}));
    // The Transition that answers each Authenticate proves nothing: the pauses grow to the cap.
    const std::vector<Duration> schedule = {100ms, 200ms, 400ms, 800ms, 1s, 1s};
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        ASSERT_EQ(clock->sleeps().size(), i + 1);
        clock->advance(schedule[i]);
        // The attempt on the first connection counts as one call and each advance adds another, so
        // round i ends with i + 2.
        ASSERT_TRUE(convex_.wait_until([&] { return convex_.calls_to("workspaces:listMine").size() == i + 2; }, 5s));
    }
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    auto sleeps = clock->sleeps();
    sleeps.pop_back();
    EXPECT_EQ(sleeps, schedule);
    // Every connection authenticated with the cached token: not one forced refresh.
    EXPECT_EQ(tokens->requests(), std::vector<bool>(schedule.size() + 1, false));
    // Six pauses separate seven connections, and each of them authenticated once.
    EXPECT_EQ(convex_.authentications().size(), schedule.size() + 1);
    // A fatal error on a connection does not end the query. It is still waiting for an answer
    // after seven attempts.
    EXPECT_NE(call.wait_for(0s), std::future_status::ready);
}

TEST_F(ConvexClientTest, AHealthyConnectionStartsTheBackOffOver) {
    convex_.on("users:me", ConvexReply::of("me"));
    auto clock = std::make_shared<testing::ManualClock>(kClockStart);
    auto options = fast_options();
    options.initial_backoff = 100ms;
    options.max_backoff = 1s;
    options.clock = clock;
    options.pick_pause = [](std::chrono::milliseconds ceiling) { return ceiling; };
    client_ = run(ConvexClient::open(io_.get_executor(), convex_.url(), options));
    // An ASSERT in here returns from the lambda only; the test body goes on after a failure. The
    // argument is the number of the connection expected next.
    auto drop_and_reconnect = [&](std::size_t connections) {
        convex_.drop_connections();
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        // Advances by exactly the pause the client chose last, so the sleep ends whatever stage
        // the back-off has reached.
        clock->advance(clock->sleeps().back());
        // Connected, and the client has sent its Connect: the connection's clock has started.
        ASSERT_TRUE(convex_.wait_until(
            [&] {
                auto messages = convex_.messages();
                return std::any_of(messages.begin(), messages.end(), [&](const testing::ConvexMessage& message) {
                    return message.connection == connections && message.message["type"] == "Connect";
                });
            },
            5s));
    };
    drop_and_reconnect(2);  // idle connections: the back-off grows
    drop_and_reconnect(3);
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("me")));  // a completed call
    drop_and_reconnect(4);
    clock->advance(10s);  // an idle connection that stood for 10 s
    convex_.drop_connections();
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // The first drop waits 100 ms and the second 200 ms, as nothing happened on the connection
    // between them. The completed query brings the third pause back to 100 ms, and so do the ten
    // seconds that the fourth connection stood idle.
    EXPECT_EQ(clock->sleeps(), (std::vector<Duration>{100ms, 200ms, 100ms, 100ms}));
}

TEST_F(ConvexClientTest, UnderChurnEveryCallEndsOnceWithItsResultOrAClearError) {
    // The argument n identifies a call, so results and recorded runs can be matched to the call
    // that caused them.
    auto number = [](const ConvexCall& call) { return call.args["n"].get<double>(); };
    convex_.on("q:read", [&](const ConvexCall& call) { return ConvexReply::of(number(call)); });
    convex_.on("m:write", [&](const ConvexCall& call) {
        auto n = static_cast<int>(number(call));
        ConvexReply reply = ConvexReply::of(number(call));
        // Mutations are the calls with n % 3 equal to 1, so 4, 10 and 16 are among those with a
        // late transition. A drop can then fall between the answer and the state that completes
        // it.
        return n % 2 == 0 ? reply.transition_after(30ms) : reply;  // some answered now, their state later
    });
    convex_.on("a:run", [&](const ConvexCall& call) {
        // Delays run from 0 to 30 ms: call 2 waits 20 ms, call 5 waits 10 ms, call 8 does not
        // wait.
        return ConvexReply::of(number(call)).after(std::chrono::milliseconds(static_cast<int>(number(call)) % 4 * 10));
    });
    open();
    const ConvexCallKind kinds[] = {ConvexCallKind::query, ConvexCallKind::mutation, ConvexCallKind::action};
    const char* names[] = {"q:read", "m:write", "a:run"};
    std::vector<std::future<FunctionResult>> calls;
    for (int n = 0; n < 100; ++n) {
        // Kinds alternate by n % 3, which gives 34 queries, 33 mutations and 33 actions, all under
        // way together.
        calls.push_back(start(client_->call(kinds[n % 3], names[n % 3], {{"n", ConvexValue(double(n))}})));
    }
    // Polls with a zero wait, which leaves each result in its future for the checks further down.
    auto all_ended = [&] {
        return std::all_of(calls.begin(), calls.end(),
                           [](auto& call) { return call.wait_for(0s) == std::future_status::ready; });
    };
    // The server drops every connection every 50 to 100 ms (at most 400 times) until every call has ended.
    std::mt19937 random(7);
    for (int drops = 0; drops < 400 && !all_ended(); ++drops) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 51));
        convex_.drop_connections();
    }
    ASSERT_TRUE(all_ended());

    // Counts how often the double ran the function for this n, whatever result the caller
    // received.
    auto runs_of = [&](const std::string& name, int n) {
        auto calls_of = convex_.calls_to(name);
        return std::count_if(calls_of.begin(), calls_of.end(),
                             [&](const ConvexCall& call) { return number(call) == n; });
    };
    for (int n = 0; n < 100; ++n) {
        FunctionResult expected = FunctionResult::ok(ConvexValue(double(n)));
        // Queries and mutations must end with their own value however many connections were lost.
        // A query may run more than once, so only mutations are held to exactly one run.
        if (kinds[n % 3] != ConvexCallKind::action) {
            EXPECT_EQ(calls[n].get(), expected) << n;
            if (kinds[n % 3] == ConvexCallKind::mutation) {
                EXPECT_EQ(runs_of("m:write", n), 1) << n;
            }
            continue;
        }
        try {
            EXPECT_EQ(calls[n].get(), expected) << n;
            EXPECT_EQ(runs_of("a:run", n), 1) << n;
        } catch (const ConvexConnectionLost& e) {
            EXPECT_EQ(e.message(), "connection lost while the action was in flight");
            // A lost action may have been dropped before the double took it or after it ran, so
            // zero and one are both allowed. Two would mean that it was sent again.
            EXPECT_LE(runs_of("a:run", n), 1) << n;
        }
    }
    // Guards the test itself: without a reconnect the checks above would prove nothing about
    // churn.
    EXPECT_GT(convex_.connections(), 1u);
}

TEST_F(ConvexClientTest, ClonesShareOneConnectionAndTheLastOneClosesIt) {
    convex_.on("users:me", ConvexReply::of("me"));
    convex_.on("q:held", ConvexReply::hold());
    open();
    // Copying a client makes another handle to the same connection. Resetting the original leaves
    // the copy working, with one connection in all.
    std::optional<ConvexClient> clone = *client_;
    client_.reset();
    EXPECT_EQ(run(clone->query("users:me", {})), FunctionResult::ok(ConvexValue("me")));
    EXPECT_EQ(convex_.connections(), 1u);

    auto held = start(clone->query("q:held", {}));
    // Makes sure the query is in flight at the double before the last handle goes away.
    ASSERT_TRUE(convex_.wait_until([&] { return convex_.calls_to("q:held").size() == 1; }, 5s));
    // A pending call does not keep the client open. It ends with an error once the last handle is
    // gone, instead of waiting for a reply that is being held.
    clone.reset();
    ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
    try {
        held.get();
        ADD_FAILURE() << "the held query completed";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "The Convex client was closed.");
    }
    EXPECT_TRUE(convex_.wait_until([&] { return convex_.open_connections() == 0; }, 5s));
}

TEST_F(ConvexClientTest, AnswersPings) {
    open();
    // Two pongs show that the client goes on answering after the first ping.
    EXPECT_TRUE(convex_.wait_until([&] { return convex_.pongs() >= 2; }, 5s));
}

TEST_F(ConvexClientTest, OpenFailsWhenTheDeploymentCannotBeReached) {
    // Opening does not fall back on the reconnect loop: a failed first attempt is reported to the
    // caller.
    convex_.set_refusing(true);
    try {
        open();
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_EQ(render_chain(e), "The server refused the WebSocket upgrade at 127.0.0.1:" +
                                       std::to_string(convex_.port()) + " with HTTP status 503.");
    }
    std::uint16_t unused_port;
    {
        // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of
        // the block, so nothing listens on that port when the client tries it.
        asio::io_context scratch;
        asio::ip::tcp::acceptor probe(scratch, {asio::ip::make_address("127.0.0.1"), 0});
        unused_port = probe.local_endpoint().port();
    }
    try {
        run(ConvexClient::open(io_.get_executor(), "http://127.0.0.1:" + std::to_string(unused_port), fast_options()));
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        // Only the start is compared, since the rest of the text depends on the system's error.
        EXPECT_TRUE(render_chain(e).starts_with("Failed to connect to 127.0.0.1:" + std::to_string(unused_port) + ": "))
            << render_chain(e);
    }
}

TEST_F(ConvexClientTest, UnresponsiveConnectionIsReplaced) {
    // This double sends no pings, and reads nothing (so answers no ping) while it delays a reply.
    ConvexDouble quiet;
    quiet.enqueue("users:me", ConvexReply::of("late").after(20s));
    quiet.on("users:me", ConvexReply::of("me"));
    auto options = fast_options();
    // Generous against slow machines: the client pings after 500 ms of silence and gives up 500 ms later.
    options.inactivity_timeout = 1s;
    client_ = run(ConvexClient::open(io_.get_executor(), quiet.url(), options));
    // Longer than the inactivity limit of one second. A single connection afterwards shows that
    // answered pings count as activity.
    std::this_thread::sleep_for(2500ms);  // idle, but answering the client's pings
    EXPECT_EQ(quiet.connections(), 1u);
    // The first reply is held for 20 s and run() gives up after 10 s, so this answer can only come
    // from the second connection.
    EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("me")));
    EXPECT_EQ(quiet.connections(), 2u);
    // The double is a local and is destroyed before TearDown runs, so the client is released here
    // while its server still exists.
    client_.reset();
}

// One certificate scenario. The names and addresses go into the certificate, trusted says whether
// the client is given it as an extra authority, and connects is the expected outcome.
struct TlsCase {
    const char* name;
    std::vector<std::string> dns_names;
    std::vector<std::string> ip_addresses;
    bool trusted;
    bool connects;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// contents of the struct.
void PrintTo(const TlsCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds the parameter to the fixture. The inherited convex_ is not used by these cases, which talk
// to a TLS double of their own.
class ConvexClientTls : public ConvexClientTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(ConvexClientTls, VerifiesTheDeploymentsCertificate) {
    const auto& c = GetParam();
    auto identity = testing::make_self_signed_identity(c.dns_names, c.ip_addresses);
    ConvexDouble secure(ConvexDouble::Options{.tls = identity});
    secure.on("users:me", ConvexReply::of("me"));
    testing::TempDir dir;
    auto options = fast_options();
    if (c.trusted) {
        // The certificate is self-signed, so it serves as its own authority once its file is
        // passed as an extra one.
        testing::write_file(dir.path() / "ca.pem", identity.certificate_pem);
        options.extra_ca_file = dir.path() / "ca.pem";
    }
    ASSERT_TRUE(secure.url().starts_with("https://"));
    try {
        client_ = run(ConvexClient::open(io_.get_executor(), secure.url(), options));
        // Reaching this line means that the handshake succeeded, which is a failure for the cases
        // that expect a refusal. The catch block makes the opposite check.
        EXPECT_TRUE(c.connects);
        EXPECT_EQ(query("users:me"), FunctionResult::ok(ConvexValue("me")));
    } catch (const Error& e) {
        EXPECT_FALSE(c.connects) << render_chain(e);
        EXPECT_TRUE(
            render_chain(e).starts_with("TLS handshake with 127.0.0.1:" + std::to_string(secure.port()) + " failed: "))
            << render_chain(e);
    }
    // Released before the local TLS double goes out of scope, as its server has to outlive the
    // client's connection.
    client_.reset();
}

INSTANTIATE_TEST_SUITE_P(Certificates, ConvexClientTls,
                         ::testing::Values(TlsCase{"trusted_for_the_address", {"localhost"}, {"127.0.0.1"}, true, true},
                                           TlsCase{"untrusted", {"localhost"}, {"127.0.0.1"}, false, false},
                                           TlsCase{"for_another_host", {"example.test"}, {"10.9.8.7"}, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConvexClientOnRuntime, AbandonedQueryIsRemovedAndTheConnectionGoesOn) {
    ConvexDouble convex;
    convex.on("q:held", ConvexReply::hold());
    convex.on("users:me", ConvexReply::of("me"));
    Runtime runtime(RuntimeOptions{2, 1});
    ConvexClient client = testing::run_task(runtime, ConvexClient::open(runtime.executor(), convex.url()));
    testing::LogCapture capture;
    try {
        // The double never answers q:held, so the time limit ends the wait and the call is
        // abandoned halfway.
        testing::run_task(
            runtime, with_timeout(100ms, call_convex_function(client, ConvexCallKind::query, "q:held", Json::object()),
                                  "The zantrove request timed out."));
        ADD_FAILURE() << "the held query completed";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.message(), "The zantrove request timed out.");
    }
    // The removal is sent on the abandoned call's behalf after the caller has its timeout, so the
    // test has to wait for it to arrive.
    EXPECT_TRUE(convex.wait_until(
        [&] {
            for (const auto& message : convex.messages()) {
                if (message.message["type"] != "ModifyQuerySet") continue;
                const auto& changes = message.message["modifications"];
                if (!changes.empty() && changes[0]["type"] == "Remove") return true;
            }
            return false;
        },
        5s));
    EXPECT_EQ(testing::run_task(runtime, client.query("users:me", {})), FunctionResult::ok(ConvexValue("me")));
    // Captured events cover the whole exchange. Neither the timeout nor the clean-up may appear
    // under the network target.
    for (const auto& event : capture.events())
        EXPECT_NE(event.target, "zantrove::net")
            << "an abandoned call is not a failed one: " << event.text("error").value_or("");
}

TEST(ConvexClientOnRuntime, ACallEndedByItsTimeLimitSaysWhyTheConnectionFailed) {
    ConvexDouble convex;
    convex.on("workspaces:listMine", ConvexReply::fatal("Internal error"));
    Runtime runtime(RuntimeOptions{2, 1});
    ConvexClient client = testing::run_task(runtime, ConvexClient::open(runtime.executor(), convex.url()));
    testing::LogCapture capture;
    try {
        testing::run_task(runtime, with_timeout(500ms,
                                                call_convex_function(client, ConvexCallKind::query,
                                                                     "workspaces:listMine", Json::object()),
                                                "The zantrove request timed out."));
        ADD_FAILURE() << "the query completed";
    } catch (const TimeoutError& e) {
        // The timeout error carries the last connection failure as its cause, so the caller learns
        // why no answer came in time.
        EXPECT_EQ(render_chain(e),
                  "The zantrove request timed out.: The Convex server reported a fatal error: "
                  "Internal error");
    }
    std::vector<testing::CapturedEvent> net;
    for (const auto& event : capture.events()) {
        if (event.target == "zantrove::net") net.push_back(event);
    }
    // How many reconnects fit into 500 ms depends on timing. The test therefore asks for at least
    // one event and holds each one to the same content.
    ASSERT_FALSE(net.empty());
    for (const auto& event : net) {
        EXPECT_EQ(event.level, log::Level::Warn);
        EXPECT_EQ(event.message, "The Convex connection ended; reconnecting.");  // an abandoned call logs nothing
        EXPECT_EQ(event.text("error"), "The Convex server reported a fatal error: Internal error");
    }
}

// A provider that does blocking work, as the credential transaction does, gets the runtime it runs on.
asio::awaitable<std::optional<std::string>> read_token_blocking(bool force_refresh) {
    // The blocking work is handed off and awaited, so the thread running the coroutine is free
    // meanwhile. The two tokens reveal which kind of request was made.
    std::string token = co_await spawn_blocking([force_refresh] { return std::string(force_refresh ? "t2" : "t1"); });
    co_return token;
}

TEST(ConvexClientOnRuntime, ProviderRunsOnTheRuntime) {
    ConvexDouble convex;
    convex.on("users:me", token_of);
    Runtime runtime(RuntimeOptions{2, 1});
    ConvexClient client = testing::run_task(runtime, ConvexClient::open(runtime.executor(), convex.url()));
    client.set_token_provider(read_token_blocking);
    // The answer t1 shows that the hand-off worked from inside the provider and that the first
    // request was not forced.
    EXPECT_EQ(testing::run_task(runtime, client.query("users:me", {})), FunctionResult::ok(ConvexValue("t1")));
}

TEST(ConvexSyncUrl, DerivesTheWebSocketAddress) {
    // https becomes wss and http becomes ws. Trailing slashes are dropped before the sync path is
    // added, and a base path and port are kept, so /base/ turns into /base/api/sync.
    EXPECT_EQ(convex_sync_url("https://happy-otter-123.convex.cloud"), "wss://happy-otter-123.convex.cloud/api/sync");
    EXPECT_EQ(convex_sync_url("https://happy-otter-123.convex.cloud//"), "wss://happy-otter-123.convex.cloud/api/sync");
    EXPECT_EQ(convex_sync_url("https://example.com:8443/base/"), "wss://example.com:8443/base/api/sync");
    EXPECT_EQ(convex_sync_url("http://127.0.0.1:3210"), "ws://127.0.0.1:3210/api/sync");
    EXPECT_EQ(convex_sync_url("http://localhost:3210/"), "ws://localhost:3210/api/sync");
}

TEST(ConvexSyncUrl, RefusesPlainHttpToOtherHosts) {
    for (const char* url : {"http://example.com", "http://10.0.0.1:3210"}) {
        try {
            convex_sync_url(url);
            ADD_FAILURE() << url;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "Refusing the Convex deployment address because it does not use HTTPS.");
        }
    }
    // Text that is no address and a scheme other than http or https are refused as well; here only
    // the error type matters.
    EXPECT_THROW(convex_sync_url("not a url"), Error);
    EXPECT_THROW(convex_sync_url("ftp://example.com"), Error);
}

}  // namespace
}  // namespace zantrove

namespace zantrove {
namespace {

// Bundles what the coroutine below needs into one shared object, so the arguments stay alive
// across its waits. The client is a copy and keeps the connection open for as long as the call
// lasts.
struct TracedCall {
    std::optional<std::string> trace;
    ConvexClient client;
    ConvexCallKind kind;
    std::string name;
    Json args;
};

// Runs the call inside an operation span when a trace is given (the trace is read before the call first waits).
asio::awaitable<FunctionResult> traced(std::shared_ptr<TracedCall> call) {
    log::Span span = call->trace ? operation_span(*call->trace) : log::Span();
    // Must stay alive until the function returns: destroying it ends the span's time as the
    // current one. Without a trace a default span is entered instead.
    auto entered = span.enter();
    FunctionResult result = co_await call_convex_function(call->client, call->kind, call->name, call->args);
    co_return result;
}

// One thread: the span entered in `traced` stays current on its thread across the call's waits, and must not be
// seen by the next test step on another thread.
class ConvexFunctionCallTest : public ConvexClientTest {
protected:
    // Set in the constructor because SetUp, which starts the threads, runs after it.
    ConvexFunctionCallTest() { thread_count_ = 1; }

    // Copies the current client into the call, so open() has to come first. An exception from the
    // call is rethrown here by run().
    FunctionResult call(std::optional<std::string> trace, ConvexCallKind kind, std::string name, Json args) {
        return run(traced(std::make_shared<TracedCall>(
            TracedCall{std::move(trace), *client_, kind, std::move(name), std::move(args)})));
    }

    std::vector<testing::CapturedEvent> net_events() const {
        std::vector<testing::CapturedEvent> found;
        for (auto& event : capture_.events()) {
            if (event.target == "zantrove::net") found.push_back(event);
        }
        return found;
    }

    // A member rather than a local, so capturing covers the whole test, including opening the
    // client.
    testing::LogCapture capture_;
};

TEST_F(ConvexFunctionCallTest, ArgumentsThatAreNoObjectSendNothingAndLogNothing) {
    open();
    // An array holding an object is refused although that is the shape the query set message uses
    // for arguments on the wire.
    for (const Json& args : {Json::array({Json::object()}), Json(nullptr)}) {
        try {
            call("trace-1", ConvexCallKind::query, "users:me", args);
            ADD_FAILURE() << args.dump();
        } catch (const Error& e) {
            EXPECT_EQ(render_chain(e), "Convex function arguments must serialize to an object.");
        }
    }
    EXPECT_TRUE(net_events().empty());
    EXPECT_TRUE(messages_of_type("ModifyQuerySet").empty());
}

TEST_F(ConvexFunctionCallTest, TheOperationsTraceIsTheArgumentTrace) {
    convex_.on("users:me", ConvexReply::of(nullptr));
    open();
    // The three calls cover an added trace, a trace that replaces the caller's own value, and no
    // operation trace, in which case the caller's value passes through unchanged.
    call("trace-1", ConvexCallKind::query, "users:me", Json::object());
    call("trace-2", ConvexCallKind::query, "users:me", Json{{"x", 1}, {"trace", "mine"}});
    call(std::nullopt, ConvexCallKind::query, "users:me", Json{{"trace", "mine"}});
    auto calls = convex_.calls_to("users:me");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args.dump(), R"({"trace":"trace-1"})");
    // The keys come out in sorted order although x was given first, and the integer 1 arrives as
    // 1.0 because plain numbers are carried as floating point.
    EXPECT_EQ(calls[1].args.dump(), R"({"trace":"trace-2","x":1.0})");
    EXPECT_EQ(calls[2].args.dump(), R"({"trace":"mine"})");
    EXPECT_TRUE(net_events().empty());  // values are not logged
}

TEST_F(ConvexFunctionCallTest, FailedFunctionsLogTheirFirstLineAndReturnTheWholeMessage) {
    // The carriage return belongs to the line break: the logged first line ends at Server Error,
    // with no stray character after it.
    convex_.on("teams:create", ConvexReply::error("[Request ID: 8f] Server Error\r\nUncaught Error: boom\n  at x"));
    convex_.on("workspaces:create", ConvexReply::application_error("Name taken\nsecond", Json{{"code", "TAKEN"}}));
    open();
    auto outcome = call("trace-1", ConvexCallKind::action, "teams:create", Json::object());
    EXPECT_EQ(outcome.kind, FunctionResult::Kind::error_message);
    try {
        // A failed outcome is returned as a value; this conversion is what turns it into an
        // exception, with the function name in front and the full message kept.
        convex_function_value(outcome, "teams:create");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(render_chain(e),
                  "Convex function teams:create failed: [Request ID: 8f] Server Error\r\nUncaught Error: boom\n  at x");
    }
    auto application = call("trace-1", ConvexCallKind::action, "workspaces:create", Json::object());
    EXPECT_EQ(application.kind, FunctionResult::Kind::application_error);

    auto events = net_events();
    // One event for each failed call. Turning the outcome into an exception above adds none.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event.level, log::Level::Warn);
        EXPECT_EQ(event.message, "Convex function failed.");
        EXPECT_EQ(event.field_names(), (std::vector<std::string>{"endpoint", "duration_ms", "error", "error_name"}));
        EXPECT_EQ(event.text("error_name"), "ConvexError");
        // The duration varies from run to run, so only its type is checked.
        EXPECT_TRUE(std::holds_alternative<std::uint64_t>(event.field("duration_ms")->storage()));
    }
    EXPECT_EQ(events[0].text("endpoint"), "convex:teams:create");
    EXPECT_EQ(events[0].text("error"), "[Request ID: 8f] Server Error");
    EXPECT_EQ(events[1].text("endpoint"), "convex:workspaces:create");
    EXPECT_EQ(events[1].text("error"), "Name taken");
}

TEST_F(ConvexFunctionCallTest, CallFailuresAreLoggedAndReturnedUnchanged) {
    open();
    try {
        call("trace-1", ConvexCallKind::query, "not a name", Json::object());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(render_chain(e), "Invalid Convex function name \"not a name\"; expected module:function.");
    }
    auto events = net_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Convex call failed.");
    // Here the call itself failed before any function ran, so the event has no error_name, unlike
    // the function failures in the test before.
    EXPECT_EQ(events[0].field_names(), (std::vector<std::string>{"endpoint", "duration_ms", "error"}));
    EXPECT_EQ(events[0].text("error"), "Invalid Convex function name \"not a name\"; expected module:function.");
    // The field holds an error value instead of plain text, while text() still renders it as the
    // message checked above.
    EXPECT_TRUE(std::holds_alternative<log::ErrorValue>(events[0].field("error")->storage()));
}

}  // namespace
}  // namespace zantrove
