#include "apps/service/src/convex/functions.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

using Json = nlohmann::ordered_json;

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
    auto args = convex_args_from_json(Json{{"workspaceId", "w1"}, {"count", 2}, {"n", {{"$integer", "KgAAAAAAAAA="}}}});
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
    auto failure = failure_of([] { convex_args_from_json(Json{{"name", "\xff\xfe"}}); });
    EXPECT_TRUE(failure.starts_with("Failed to serialize Convex arguments.: ")) << failure;
}

TEST(ConvexFunctionValue, ErrorsCarryTheWholeMessageAndCompactDetails) {
    EXPECT_EQ(convex_function_value(FunctionResult::ok(ConvexValue("x")), "users:me"), ConvexValue("x"));
    EXPECT_EQ(failure_of([] { convex_function_value(FunctionResult::error("first\r\nsecond\nthird"), "users:me"); }),
              "Convex function users:me failed: first\r\nsecond\nthird");
    EXPECT_EQ(failure_of([] {
                  convex_function_value(
                      FunctionResult::application_error(
                          "Name taken", ConvexValue(ConvexValue::Object{{"code", ConvexValue("TAKEN")}})),
                      "teams:create");
              }),
              "Convex function teams:create failed: Name taken (details: {\"code\":\"TAKEN\"})");
    EXPECT_EQ(failure_of([] {
                  convex_function_value(FunctionResult::application_error("Gone", ConvexValue()), "workspaces:leave");
              }),
              "Convex function workspaces:leave failed: Gone (details: null)");
}

ConvexValue convex(std::string_view text) {
    return convex_from_json(json::from_nlohmann(Json::parse(text)));
}

constexpr std::string_view kBilling =
    R"({"plan":"trial","granted":false,"trialEndsAt":1767225600000,"cancelAtPeriodEnd":null})";

TEST(DecodeFunctions, UserViewAndNull) {
    EXPECT_EQ(decode_user_view(FunctionResult::ok(ConvexValue()), "users:me"), std::nullopt);
    auto user = decode_user_view(
        FunctionResult::ok(convex(R"({"id":"u1","email":"a@b.c","billing":)" + std::string(kBilling) + "}")),
        "users:me");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, "u1");
    EXPECT_EQ(user->name, std::nullopt);
    EXPECT_EQ(user->billing.trial_ends_at, 1767225600000.0);
}

TEST(DecodeFunctions, WrongShapesNameTheFunctionOverTheDecoderText) {
    EXPECT_EQ(failure_of([] { decode_convex_string(FunctionResult::ok(ConvexValue::float64(3)), "teams:create"); }),
              "Convex function teams:create returned an invalid value shape.: invalid type: floating point, expected "
              "a string");
    EXPECT_EQ(failure_of([] {
                  decode_workspace_view(
                      FunctionResult::ok(convex(R"({"id":"w","name":"n","memberCount":{"$integer":"AwAAAAAAAAA="},)"
                                                R"("admin":true,"billing":)" +
                                                std::string(kBilling) + "}")),
                      "workspaces:get");
              }),
              "Convex function workspaces:get returned an invalid value shape.: invalid type: map, expected f64");
    EXPECT_EQ(failure_of([] { decode_member_list(FunctionResult::ok(convex("{}")), "teams:listMembers"); }),
              "Convex function teams:listMembers returned an invalid value shape.: invalid type: map, expected a "
              "sequence");
    // A function error passes through unchanged, without the shape message.
    EXPECT_EQ(failure_of([] { decode_workspace_page(FunctionResult::error("nope"), "workspaces:listMine"); }),
              "Convex function workspaces:listMine failed: nope");
}

TEST(DecodeFunctions, PagesAndMemberLists) {
    auto page = decode_workspace_page(FunctionResult::ok(convex(R"([[],true,"end"])")), "workspaces:listMine");
    EXPECT_TRUE(page.is_done);
    EXPECT_EQ(page.continue_cursor, "end");
    auto members = decode_member_list(
        FunctionResult::ok(convex(R"([{"userId":"u2","email":"b@c.d","name":"B"},["u1","a@b.c",null]])")),
        "workspaces:listMembers");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "B");
    EXPECT_EQ(members[1].user_id, "u1");
    EXPECT_EQ(decode_convex_string(FunctionResult::ok(ConvexValue("tok")), "teams/management:token"), "tok");
}

TEST(FirstLine, StopsAtTheFirstLineFeed) {
    for (auto [text, line] :
         {std::pair{"", ""}, std::pair{"one", "one"}, std::pair{"one\ntwo", "one"}, std::pair{"one\r\ntwo", "one"},
          std::pair{"one\r", "one\r"}, std::pair{"\nrest", ""}, std::pair{"a\rb\nc", "a\rb"}}) {
        EXPECT_EQ(first_line(text), line) << text;
    }
}

}  // namespace
}  // namespace zantrove
