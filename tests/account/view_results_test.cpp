/*
 * Checks how a backend function result becomes either a typed account record or an error text. The
 * convex helper turns JSON text into a ConvexValue, each test wraps a value in a FunctionResult,
 * and decode_convex_result reads it as the requested type. The function path passed beside the
 * result reappears in the expected failure messages. Failing calls run inside failure_of, whose
 * answer is compared with the whole message.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/account/views.hpp"
#include "apps/service/src/convex/functions.hpp"
#include "tests/support/failure.hpp"

// The backend's account records read from function results.
namespace zantrove {
namespace {

using Json = nlohmann::ordered_json;

using testing::failure_of;

ConvexValue convex(std::string_view text) {
    return convex_from_json(json::from_nlohmann(Json::parse(text)));
}

// A complete object with no trailing comma, so tests splice it in after "billing": and then add
// the brace that closes the outer record.
constexpr std::string_view kBilling =
    R"({"plan":"trial","granted":false,"trialEndsAt":1767225600000,"cancelAtPeriodEnd":null})";

TEST(AccountViewResults, UserViewAndNull) {
    // A default ConvexValue is a valid answer for an optional record: it gives nullopt, not a
    // shape error.
    EXPECT_EQ(decode_convex_result<std::optional<UserView>>(FunctionResult::ok(ConvexValue()), "users:me"),
              std::nullopt);
    auto user = decode_convex_result<std::optional<UserView>>(
        FunctionResult::ok(convex(R"({"id":"u1","email":"a@b.c","billing":)" + std::string(kBilling) + "}")),
        "users:me");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, "u1");
    EXPECT_EQ(user->name, std::nullopt);
    EXPECT_EQ(user->billing.trial_ends_at, 1767225600000.0);
}

TEST(AccountViewResults, WrongShapesNameTheFunctionOverTheDecoderText) {
    // The decoder's own text follows the part that names the function. The value 3 is whole, yet
    // it is reported as floating point because it was built as a float64.
    EXPECT_EQ(failure_of([] {
                  decode_convex_result<std::string>(FunctionResult::ok(ConvexValue::float64(3)), "teams:create");
              }),
              "Convex function teams:create returned an invalid value shape.: invalid type: floating point, expected "
              "a string");
    // A tagged integer reaches the decoder as a map and is not converted to f64, so memberCount
    // needs a plain number.
    EXPECT_EQ(failure_of([] {
                  decode_convex_result<WorkspaceView>(
                      FunctionResult::ok(convex(R"({"id":"w","name":"n","memberCount":{"$integer":"AwAAAAAAAAA="},)"
                                                R"("admin":true,"billing":)" +
                                                std::string(kBilling) + "}")),
                      "workspaces:get");
              }),
              "Convex function workspaces:get returned an invalid value shape.: invalid type: map, expected f64");
    EXPECT_EQ(failure_of([] {
                  decode_convex_result<std::vector<MemberView>>(FunctionResult::ok(convex("{}")), "teams:listMembers");
              }),
              "Convex function teams:listMembers returned an invalid value shape.: invalid type: map, expected a "
              "sequence");
    // A function error passes through unchanged, without the shape message.
    EXPECT_EQ(failure_of([] { decode_convex_result<Page>(FunctionResult::error("nope"), "workspaces:listMine"); }),
              "Convex function workspaces:listMine failed: nope");
}

TEST(AccountViewResults, PagesAndMemberLists) {
    // A record may also be an array in field order: workspaces, isDone, continueCursor.
    auto page = decode_convex_result<Page>(FunctionResult::ok(convex(R"([[],true,"end"])")), "workspaces:listMine");
    EXPECT_TRUE(page.is_done);
    EXPECT_EQ(page.continue_cursor, "end");
    // One list may mix both forms: the first member is keyed by name, the second is positional as
    // userId, email, name.
    auto members = decode_convex_result<std::vector<MemberView>>(
        FunctionResult::ok(convex(R"([{"userId":"u2","email":"b@c.d","name":"B"},["u1","a@b.c",null]])")),
        "workspaces:listMembers");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "B");
    EXPECT_EQ(members[1].user_id, "u1");
    EXPECT_EQ(decode_convex_result<std::string>(FunctionResult::ok(ConvexValue("tok")), "teams/management:token"),
              "tok");
}

}  // namespace
}  // namespace zantrove
