// The frame every command runs in, with bodies of the test's own: spans and trace identifiers, failures turned into
// CommandError objects, abnormal ends, and answers.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/trace.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/sign_in_poll_error.hpp"
#include "desktop/src/sign_in.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/desktop/command_calls.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::desktop {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::PendingCall;
using testing::Reply;

// The whole text has to match, so an upper-case, shorter or longer identifier fails, and so does
// the word `none` that trace_or_none() gives without a trace.
bool is_trace_id(const std::string& text) {
    static const std::regex pattern("[0-9a-f]{32}");
    return std::regex_match(text, pattern);
}

Answer trace_or_none() {
    return current_trace_id().value_or("none");
}

// Logs once before it fails, so that a test can compare the trace of an event from inside the body
// with the trace of the warning about the failure.
asio::awaitable<Answer> fails_after_logging(NoArguments) {
    log::info("zantrove_desktop_lib::commands", "Asking the backend.");
    throw Error("Convex workspace creation failed.",
                std::make_exception_ptr(Error("Connection refused (os error 111)")));
    // Never reached, but it makes this function a coroutine. Without it the exception would leave
    // the call that creates the awaitable instead of the await. The two abnormal bodies below end
    // the same way for the same reason.
    co_return nullptr;
}

asio::awaitable<Answer> answers_its_trace(NoArguments) {
    co_await sleep_for(1ms);  // the trace survives a wait
    co_return trace_or_none();
}

asio::awaitable<Answer> answers_traces_of_task_and_blocking_pool(NoArguments) {
    const Answer task = trace_or_none();
    const Answer blocking = co_await spawn_blocking([] { return trace_or_none(); });
    // Two plain strings make a JSON array: index 0 is the task's trace, index 1 the one seen on
    // the blocking pool.
    co_return Answer{task, blocking};
}

// Two calls meet inside their bodies: each waits (at most 10 s) until both have started.
std::atomic<int> g_started{0};
asio::awaitable<Answer> meets_another_call(NoArguments) {
    g_started.fetch_add(1);
    // 2000 rounds of 5 ms make the 10 s limit, well inside the 20 s that reply() waits. If calls
    // ran one after the other, the first would use up its rounds with the count still at 1 and
    // answer met as false.
    for (int i = 0; i < 2000 && g_started.load() < 2; ++i)
        co_await sleep_for(5ms);
    co_return Answer{{"met", g_started.load() >= 2}, {"trace", trace_or_none()}};
}

// Throws a standard exception instead of the project's Error, which is what makes the frame treat
// the end as abnormal.
asio::awaitable<Answer> ends_abnormally(NoArguments) {
    throw std::out_of_range("vector::_M_range_check: __n (which is 3) >= this->size() (which is 3)");
    co_return nullptr;
}

// Takes the state as a parameter because the retry rule given with this command in its test
// depends on the pending sign-in kept there.
asio::awaitable<Answer> ends_abnormally_while_polling(NoArguments, DesktopState&) {
    throw std::logic_error("The poll lost its pending sign-in.");
    co_return nullptr;
}

// The bytes 0xff and 0xfe cannot occur in UTF-8, so the body succeeds and the failure comes only
// when the answer is written as JSON.
asio::awaitable<Answer> answers_text_that_is_not_utf8(NoArguments) {
    co_return Answer(std::string("\xff\xfe"));
}

asio::awaitable<Answer> answers_nothing(NoArguments) {
    co_return nullptr;
}

Answer inline_thread_and_trace(NoArguments) {
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    return Answer{{"thread", thread.str()}, {"trace", trace_or_none()}};
}

class CommandFrameTest : public ::testing::Test {
protected:
    // The invocation lives inside the local PendingCall, so this waits for the reply before
    // returning; leaving earlier would destroy it while the command might still use it.
    Reply run(const Command& command, const std::string& args = "{}") {
        PendingCall call(std::string(command.info.name), args);
        command.run(app_, context_, call.invocation());
        return call.reply();
    }

    // Members are destroyed in reverse order, so the folder outlives the app and the states the
    // app holds.
    testing::TempDir state_dir_;
    testing::HeadlessApp app_;
    std::shared_ptr<const CommandContext> context_ = std::make_shared<const CommandContext>();
};

TEST_F(CommandFrameTest, AFailureBecomesACommandErrorInsideTheCallsSpan) {
    testing::LogCapture capture;
    const Reply reply = run(task_command("create_workspace", SpanTarget::commands, fails_after_logging));
    EXPECT_TRUE(reply.rejected);
    EXPECT_EQ(reply.text, R"json({"operation":"create_workspace","message":"Convex workspace creation failed.: )json"
                          R"json(Connection refused (os error 111)","retryable":false})json");

    const auto events = capture.events();
    // One event comes from the body and one from building the CommandError. Their equal traces
    // below show that the error is built while the call's span is still open.
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[0].trace);
    EXPECT_TRUE(is_trace_id(*events[0].trace)) << *events[0].trace;
    EXPECT_EQ(events[1].message, "A dashboard command failed.");
    EXPECT_EQ(events[1].trace, events[0].trace);
    EXPECT_EQ(events[1].text("operation"), "create_workspace");
    EXPECT_EQ(events[1].text("error"), reply.json()["message"].get<std::string>());
}

TEST_F(CommandFrameTest, EachCallHasItsOwnTraceAndCallsRunAtTheSameTime) {
    testing::LogCapture capture;
    const Command command = task_command("workspace_members", SpanTarget::commands, meets_another_call);
    // The counter is global, so a value left by an earlier run of this test would let a single
    // call believe it had met another.
    g_started = 0;
    PendingCall first("workspace_members", "{}");
    PendingCall second("workspace_members", "{}");
    // Both calls are started before either reply is awaited. Waiting for the first one here would
    // keep the second from starting, and the first would give up alone.
    command.run(app_, context_, first.invocation());
    command.run(app_, context_, second.invocation());
    const auto a = first.reply().json();
    const auto b = second.reply().json();
    EXPECT_EQ(a["met"], true);
    EXPECT_EQ(b["met"], true);
    EXPECT_TRUE(is_trace_id(a["trace"].get<std::string>())) << a.dump();
    EXPECT_TRUE(is_trace_id(b["trace"].get<std::string>())) << b.dump();
    EXPECT_NE(a["trace"], b["trace"]);
}

TEST_F(CommandFrameTest, ATraceExistsOnlyWhereTheSpanIsOpenAndEnabled) {
    struct Case {
        const char* what;
        SpanTarget span;
        std::string_view silenced;  // the target whose INFO is off ("" for none)
        bool traced;
    };
    // The second and third cases silence the same target with different spans: the commands span
    // loses its trace, the logs span keeps it. A trace therefore depends on the span's own target
    // and not on the command.
    for (const Case& c : {
             Case{"commands span", SpanTarget::commands, "", true},
             Case{"commands span with INFO off there", SpanTarget::commands, kCommandsTarget, false},
             Case{"logs span", SpanTarget::logs, kCommandsTarget, true},
             Case{"logs span with INFO off there", SpanTarget::logs, kLogsTarget, false},
             Case{"no span", SpanTarget::none, "", false},
         }) {
        // Created for each case, so that the filter is in place before the command opens its span
        // and is gone before the next case installs its own.
        testing::LogCapture capture([&](log::Level level, std::string_view target) {
            return !(target == c.silenced && level >= log::Level::Info);
        });
        const Reply reply = run(task_command("sign_in_cancel", c.span, answers_its_trace));
        ASSERT_FALSE(reply.rejected) << c.what;
        const std::string trace = reply.json().get<std::string>();
        EXPECT_EQ(is_trace_id(trace), c.traced) << c.what << ": " << trace;
        // A malformed identifier would also fail is_trace_id(), so the untraced cases must give
        // exactly the fallback word.
        if (!c.traced) {
            EXPECT_EQ(trace, "none") << c.what;
        }
    }
}

TEST_F(CommandFrameTest, WorkOnTheBlockingPoolRunsOutsideTheSpan) {
    testing::LogCapture capture;
    const auto traces =
        run(task_command("install_cli", SpanTarget::commands, answers_traces_of_task_and_blocking_pool)).json();
    EXPECT_TRUE(is_trace_id(traces[0].get<std::string>())) << traces.dump();
    EXPECT_EQ(traces[1], "none");
}

TEST_F(CommandFrameTest, ABodyThatEndsAbnormallyIsAnsweredAndReportedAsCritical) {
    testing::LogCapture capture;
    const Reply reply = run(task_command("restart_daemon", SpanTarget::commands, ends_abnormally));
    EXPECT_TRUE(reply.rejected);
    EXPECT_EQ(reply.text,
              R"json({"operation":"restart_daemon","message":"vector::_M_range_check: __n (which is 3) )json"
              R"json(>= this->size() (which is 3)","retryable":false})json");
    // The critical event comes on top of the ordinary warning, which is counted below. The caller
    // still gets a normal CommandError carrying the exception's own text.
    const auto critical = capture.events_with_message("A dashboard command ended abnormally.");
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0].level, log::Level::Error);
    EXPECT_EQ(critical[0].text("critical"), "true");
    EXPECT_EQ(critical[0].text("operation"), "restart_daemon");
    EXPECT_EQ(capture.events_with_message("A dashboard command failed.").size(), 1u);
}

TEST_F(CommandFrameTest, AnAbnormalEndOfTheSignInPollKeepsItsRetryRule) {
    AuthSession session;
    session.state_dir = state_dir_.path();
    session.cache = std::make_shared<TokenCache>();
    auto state = std::make_shared<DesktopState>(std::move(session), testing::unused_connector());
    app_.manage(state);
    // The last argument is the rule applied to the failure. It has to work for an exception the
    // body never expected, as well as for an ordinary Error.
    const Command poll =
        task_command("sign_in_poll", SpanTarget::none, ends_abnormally_while_polling, mark_retryable_while_pending);

    testing::LogCapture capture;
    EXPECT_EQ(run(poll).json()["retryable"], false);
    DeviceSignIn pending;
    pending.device_code = "dev_1";
    // So far ahead, whether read as seconds or as milliseconds, that expiry plays no part in the
    // result.
    pending.expires_at = 1e15;
    // Runs to its end on the app's runtime before the second poll, which must find the sign-in
    // already stored.
    testing::run_task(app_.runtime(), store_pending_sign_in(state->sign_in, pending));
    const auto rejection = run(poll).json();
    EXPECT_EQ(rejection["message"], "The poll lost its pending sign-in.");
    EXPECT_EQ(rejection["retryable"], true);
}

TEST_F(CommandFrameTest, ValuesAnswerAsCompactJsonAndAnUnwritableOneAsAText) {
    testing::LogCapture capture;
    EXPECT_EQ(run(task_command("sign_out", SpanTarget::commands, answers_nothing)).text, "null");

    const Reply reply = run(task_command("management_token", SpanTarget::commands, answers_text_that_is_not_utf8));
    EXPECT_TRUE(reply.rejected);
    // Searching backwards from position 0 tests for a prefix. The rest of the text comes from the
    // JSON library and is left open.
    EXPECT_EQ(reply.rejection_text().rfind("The command's result could not be serialized: ", 0), 0u)
        << reply.rejection_text();
    // This rejection is a plain string and not a CommandError, so the warning that goes with
    // building one must not appear.
    EXPECT_TRUE(capture.events_with_message("A dashboard command failed.").empty());
}

TEST_F(CommandFrameTest, AnInlineCommandRunsOnTheCallingThreadInsideItsSpan) {
    testing::LogCapture capture;
    const Command command = inline_command("set_autostart", SpanTarget::commands, inline_thread_and_trace);
    PendingCall call("set_autostart", "{}");
    command.run(app_, context_, call.invocation());
    // Asked before reply(), which would wait for a late answer and hide it: the command must have
    // answered by the time run() returned.
    ASSERT_TRUE(call.answered());
    const auto value = call.reply().json();
    std::ostringstream here;
    here << std::this_thread::get_id();
    EXPECT_EQ(value["thread"], here.str());
    EXPECT_TRUE(is_trace_id(value["trace"].get<std::string>())) << value.dump();
    // The span is left when the command returns.
    EXPECT_EQ(current_trace_id(), std::nullopt);
}

}  // namespace
}  // namespace zantrove::desktop
