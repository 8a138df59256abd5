/*
 * Checks the logging facade by itself: what a call such as log::warn hands to the pipeline in
 * place. LogCapture installs a pipeline for its lifetime and keeps the events, which the tests
 * then read back with level, target, message and typed fields. No log file is involved.
 */
#include "apps/service/src/diagnostics/log.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "tests/support/log_capture.hpp"

namespace zantrove {
namespace {

// A pipeline left behind by an earlier test would make this fail.
TEST(LogFacade, EventsWithoutAPipelineGoNowhere) {
    EXPECT_FALSE(log::enabled(log::Level::Error, "zantrove::net"));
    log::error("zantrove::net", "Nobody listens.", {{"status", 500}});  // must not crash
}

TEST(LogFacade, CapturesLevelTargetMessageAndFieldsInOrder) {
    testing::LogCapture capture(log::Level::Info);
    std::exception_ptr failure;
    try {
        try {
            throw IoError::from_errno(ECONNREFUSED);
        } catch (...) {
            // Wraps the IoError, so that the captured exception has both a message and a cause.
            rethrow_with("Could not reach WorkOS.");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    log::warn("zantrove::net", "HTTP request failed.",
              {{"endpoint", "workos:authenticate"}, {"duration_ms", std::uint64_t{12}}, {"error", failure}});
    // Below the level the capture was made with, so the count of one also proves the filtering.
    log::debug("zantrove::net", "Too verbose.");

    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ(event.level, log::Level::Warn);
    EXPECT_EQ(event.target, "zantrove::net");
    EXPECT_EQ(event.message, "HTTP request failed.");
    // Compared with zero alone, so that edits to this file do not break the test.
    EXPECT_GT(event.line, 0u);
    EXPECT_EQ(event.field_names(), (std::vector<std::string>{"endpoint", "duration_ms", "error"}));
    EXPECT_EQ(event.text("endpoint"), "workos:authenticate");
    EXPECT_EQ(event.text("duration_ms"), "12");
    // The texts of the chain are joined with ": ", hence the full stop before the colon.
    EXPECT_EQ(event.text("error"), "Could not reach WorkOS.: Connection refused (os error 111)");
    EXPECT_TRUE(std::holds_alternative<log::ErrorValue>(event.field("error")->storage()));
}

// There is no separate critical level: the call sends an error event and adds the mark after the
// caller's own fields.
TEST(LogFacade, CriticalIsAnErrorEventMarkedCritical) {
    testing::LogCapture capture;
    log::critical("zantrove::app", "Lost it.", {{"step", "save"}});
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].field_names(), (std::vector<std::string>{"step", "critical"}));
    EXPECT_EQ(events[0].text("critical"), "true");
}

TEST(LogFacade, ValuesKeepTheirKinds) {
    testing::LogCapture capture;
    log::info("zantrove::app", "Kinds.",
              {{"signed", -3}, {"unsigned", 7u}, {"flag", true}, {"ratio", 0.5}, {"text", std::string("x")}});
    const auto events = capture.events();
    // at() throws if nothing was captured, where an index would read past the end.
    const auto& fields = events.at(0).fields;
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(fields[0].second.storage()));
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(fields[1].second.storage()));
    // A bool must not end up as one of the integer kinds.
    EXPECT_TRUE(std::holds_alternative<bool>(fields[2].second.storage()));
    EXPECT_TRUE(std::holds_alternative<double>(fields[3].second.storage()));
    EXPECT_TRUE(std::holds_alternative<std::string>(fields[4].second.storage()));
}

TEST(LogFacade, ScopedPipelinesNestAndRestore) {
    testing::LogCapture outer;
    {
        testing::LogCapture inner;
        log::info("zantrove::app", "Inner.");
        EXPECT_EQ(inner.events().size(), 1u);
    }
    log::info("zantrove::app", "Outer.");
    // One event proves two things: the inner capture kept its event to itself, and the outer
    // pipeline was put back afterwards.
    ASSERT_EQ(outer.events().size(), 1u);
    EXPECT_EQ(outer.events()[0].message, "Outer.");
}

}  // namespace
}  // namespace zantrove
