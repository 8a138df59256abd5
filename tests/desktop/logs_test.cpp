/*
 * Runs the client_log command directly, without an app or dispatcher, and checks what it hands to
 * its responder. A record that binds is answered with null whatever its contents, and one that
 * does not bind is rejected with a text naming the fault and its position. Both tests go through
 * one helper that builds the invocation and catches the answer.
 */
#include "desktop/src/logs.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zantrove::desktop {
namespace {

struct Answer {
    bool rejected = false;
    std::string text;
};

std::optional<Answer> call_client_log(const std::string& args_text) {
    // Shared with the responder's callback, so the slot stays valid even if the responder outlives
    // this function. It stays empty if the command never answers, which the tests check first.
    auto answer = std::make_shared<std::optional<Answer>>();
    // The arguments go in both parsed and as raw text; the columns in the error texts count from
    // the start of the raw text.
    framework::Invocation call{"client_log", nlohmann::json::parse(args_text), args_text, "main",
                               framework::Responder([answer](bool rejected, std::string text) {
                                   *answer = Answer{rejected, std::move(text)};
                               })};
    client_log_command(call);
    return *answer;
}

// The cases cover a level of 9, empty strings and a record given as a positional list with an
// error object last.
TEST(ClientLogCommand, AnswersNullForEveryRecordThatBinds) {
    for (const char* args : {R"({"record":{"level":2,"msg":"Slow render.","scope":"page"}})",
                             R"({"record":{"level":9,"msg":"","scope":"","source":"console"}})",
                             R"({"record":[1,"Boom.","page","window",{"name":"TypeError","message":"x"}]})"}) {
        auto answer = call_client_log(args);
        ASSERT_TRUE(answer) << args;
        EXPECT_FALSE(answer->rejected) << args;
        EXPECT_EQ(answer->text, "null") << args;
    }
}

TEST(ClientLogCommand, ARecordThatDoesNotBindIsRejectedWithText) {
    struct Case {
        const char* args;
        const char* text;
    };
    // The columns refer to the whole argument text and not to the record alone: 31 is the brace
    // that closes the record, and 52 is the value of the unknown key.
    for (const Case& c : {
             Case{R"({})", "invalid args `record` for command `client_log`: missing required key record"},
             Case{R"({"record":{"level":2,"msg":"m"}})",
                  "invalid args `record` for command `client_log`: missing field `scope` at line 1 column 31"},
             Case{R"({"record":{"level":2,"msg":"m","scope":"s","extra":1}})",
                  "invalid args `record` for command `client_log`: unknown field `extra`, expected one of `level`, "
                  "`msg`, `scope`, `source`, `error` at line 1 column 52"},
         }) {
        auto answer = call_client_log(c.args);
        ASSERT_TRUE(answer) << c.args;
        EXPECT_TRUE(answer->rejected) << c.args;
        // The rejection is itself a JSON string, so it is parsed before it is compared with the
        // plain text.
        EXPECT_EQ(nlohmann::json::parse(answer->text).get<std::string>(), c.text) << c.args;
    }
}

}  // namespace
}  // namespace zantrove::desktop
