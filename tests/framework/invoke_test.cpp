/*
 * Checks that a command call from the page gets exactly one answer. A Responder wraps a callback
 * that takes a rejected flag and a JSON text; resolving or rejecting it runs the callback once,
 * copies share that one answer, and letting go of it unanswered counts as a rejection.
 */
#include "desktop/framework/invoke.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zantrove::framework {
namespace {

// One run of the callback, recorded so that tests can count the answers and see their order.
struct Answer {
    bool rejected;
    std::string text;
};

TEST(Responder, TheFirstAnswerWins) {
    std::vector<Answer> answers;
    Responder responder([&](bool rejected, std::string text) { answers.push_back({rejected, std::move(text)}); });
    // A copy answers the same call, so after resolve() on the original its rejection is dropped
    // and answered() is true for it as well.
    Responder copy = responder;
    responder.resolve(nlohmann::json{{"a", 1}});
    copy.reject_text("late");
    responder.resolve_json_text("null");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].rejected);
    EXPECT_EQ(answers[0].text, "{\"a\":1}");
    EXPECT_TRUE(copy.answered());
}

TEST(Responder, AnswersAsJson) {
    std::vector<Answer> answers;
    auto make = [&] { return Responder([&](bool r, std::string t) { answers.push_back({r, std::move(t)}); }); };
    make().reject(nlohmann::ordered_json{{"operation", "desktop_snapshot"}, {"message", "m"}, {"retryable", false}});
    make().reject_text("Command x not found \"quoted\"");
    // ordered_json keeps the order of insertion, so "z" stays before "a"; plain nlohmann::json
    // would sort the keys.
    make().resolve(nlohmann::ordered_json{{"z", 1}, {"a", 2}});
    // A value that cannot be written as JSON (invalid UTF-8) rejects the call with a text instead.
    make().resolve(nlohmann::json(std::string("\xff")));
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(answers[0].rejected);
    EXPECT_EQ(answers[0].text, R"({"operation":"desktop_snapshot","message":"m","retryable":false})");
    EXPECT_EQ(answers[1].text, R"("Command x not found \"quoted\"")");
    EXPECT_FALSE(answers[2].rejected);
    EXPECT_EQ(answers[2].text, R"({"z":1,"a":2})");
    EXPECT_TRUE(answers[3].rejected);
    // The rejection text is itself a JSON string, so it is parsed before its start is compared.
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(nlohmann::json::parse(answers[3].text).get<std::string>().rfind("The command's result could not be", 0),
              0u);
}

TEST(Responder, ACallLeftWithoutAnAnswerIsRejected) {
    std::vector<Answer> answers;
    {
        // Leaving the block destroys the last Responder of this call, and that delivers the
        // rejection. `answers` is declared outside, so it is still there for the callback.
        Responder responder([&](bool r, std::string t) { answers.push_back({r, std::move(t)}); });
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].rejected);
    EXPECT_EQ(answers[0].text, R"("The command ended without an answer.")");
}

// Each thread holds its own copy and they race to answer. The counter is atomic so that a second
// delivery would be counted reliably.
TEST(Responder, ManyThreadsAnswerOnce) {
    std::atomic<int> delivered = 0;
    Responder responder([&](bool, std::string) { ++delivered; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([responder, i] { responder.resolve(i); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(delivered.load(), 1);
}

TEST(CommandNotFound, NamesTheCommand) {
    EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

}  // namespace
}  // namespace zantrove::framework
