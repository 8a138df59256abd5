/*
 * Checks how JSON arguments become named Convex values and how a function's result becomes either
 * a plain value or an exception. Most failure cases go through one helper that turns the thrown
 * exception chain into text, so they pin the exact wording, with context first and cause after it.
 * The tests share no state and can run in any order.
 */
#include "apps/service/src/convex/functions.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

using Json = nlohmann::ordered_json;

// The fixed text for a call that does not throw makes a missing exception show up as a string
// mismatch. Anything not derived from std::exception escapes to the test runner.
std::string failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return render_chain(e);
    }
    return "(no failure)";
}

TEST(ConvexArgs, MustBeAnObject) {
    for (const Json& args : {Json::array({1}), Json(nullptr), Json("x"), Json(3)}) {
        EXPECT_EQ(failure_of([&] { convex_args_from_json(args); }),
                  "Convex function arguments must serialize to an object.")
            << args.dump();
    }
}

TEST(ConvexArgs, ConvertsEntriesOrderedByName) {
    // ordered_json keeps insertion order, so "workspaceId" comes first here, yet the result must
    // begin with "count". A plain JSON 2 becomes the float 2.0; only the $integer wrapper yields
    // an integer, here 42.
    auto args = convex_args_from_json(Json{{"workspaceId", "w1"}, {"count", 2}, {"n", {{"$integer", "KgAAAAAAAAA="}}}});
    // Stops the test here on a wrong size, before begin() is dereferenced.
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args.begin()->first, "count");
    EXPECT_EQ(args.at("count"), ConvexValue::float64(2.0));
    EXPECT_EQ(args.at("n"), ConvexValue::integer(42));
    EXPECT_EQ(args.at("workspaceId"), ConvexValue("w1"));
}

TEST(ConvexArgs, ConversionFailuresNameTheArgument) {
    EXPECT_EQ(failure_of([] {
                  convex_args_from_json(Json{{"ok", 1}, {"ids", {{"$set", Json::array()}}}});
              }),
              "Failed to convert argument ids into a Convex value.: Received a Set, which is not a supported Convex "
              "type.");
    EXPECT_EQ(failure_of([] {
                  convex_args_from_json(Json{{"$id", 1}});
              }),
              "Failed to convert argument $id into a Convex value.: Field name `$id` starts with a `$`, which is "
              "reserved.");
}

TEST(ConvexArgs, TextThatIsNotUtf8CannotBeSerialized) {
    // The byte 0xff never occurs in UTF-8. Only the prefix is compared, which leaves the wording
    // of the cause open.
    auto failure = failure_of([] { convex_args_from_json(Json{{"name", "\xff\xfe"}}); });
    EXPECT_TRUE(failure.starts_with("Failed to serialize Convex arguments.: ")) << failure;
}

TEST(ConvexFunctionValue, ErrorsCarryTheWholeMessageAndCompactDetails) {
    EXPECT_EQ(convex_function_value(FunctionResult::ok(ConvexValue("x")), "users:me"), ConvexValue("x"));
    // Line breaks inside the message survive, including the carriage return.
    EXPECT_EQ(failure_of([] { convex_function_value(FunctionResult::error("first\r\nsecond\nthird"), "users:me"); }),
              "Convex function users:me failed: first\r\nsecond\nthird");
    EXPECT_EQ(failure_of([] {
                  convex_function_value(
                      FunctionResult::application_error(
                          "Name taken", ConvexValue(ConvexValue::Object{{"code", ConvexValue("TAKEN")}})),
                      "teams:create");
              }),
              "Convex function teams:create failed: Name taken (details: {\"code\":\"TAKEN\"})");
    // A null detail still counts as a detail and is printed, whereas the plain error above gets no
    // details suffix at all.
    EXPECT_EQ(failure_of([] {
                  convex_function_value(FunctionResult::application_error("Gone", ConvexValue()), "workspaces:leave");
              }),
              "Convex function workspaces:leave failed: Gone (details: null)");
}

TEST(DecodeConvexResult, WrongShapesNameTheFunctionOverTheDecoderText) {
    EXPECT_EQ(failure_of([] {
                  decode_convex_result<std::string>(FunctionResult::ok(ConvexValue::float64(3)), "teams:create");
              }),
              "Convex function teams:create returned an invalid value shape.: invalid type: floating point, expected "
              "a string");
    // A function error passes through unchanged, without the shape message.
    EXPECT_EQ(failure_of([] { decode_convex_result<std::string>(FunctionResult::error("nope"), "teams:create"); }),
              "Convex function teams:create failed: nope");
    EXPECT_EQ(decode_convex_result<std::string>(FunctionResult::ok(ConvexValue("tok")), "teams/management:token"),
              "tok");
}

TEST(FirstLine, StopsAtTheFirstLineFeed) {
    // A carriage return is dropped only when it sits directly before the line feed that ends the
    // line: "one\r\ntwo" gives "one", but "one\r" keeps its ending and "a\rb\nc" gives "a\rb".
    for (auto [text, line] :
         {std::pair{"", ""}, std::pair{"one", "one"}, std::pair{"one\ntwo", "one"}, std::pair{"one\r\ntwo", "one"},
          std::pair{"one\r", "one\r"}, std::pair{"\nrest", ""}, std::pair{"a\rb\nc", "a\rb"}}) {
        EXPECT_EQ(first_line(text), line) << text;
    }
}

}  // namespace
}  // namespace zantrove
