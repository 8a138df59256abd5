/*
 * Pins down which JSON shapes the account records accept, the exact fault for those they refuse,
 * and the JSON text they are written back as. The table-driven part parses text with json::parse,
 * decodes it as the type a case names and compares the fault, where an empty fault means success.
 * The later tests build values through nlohmann and from_nlohmann, or fill records by hand, and
 * check numbers and the encoded output. Decoding is tolerant about unknown keys but strict about
 * types, while encoding has one fixed key order.
 */
#include "apps/service/src/account/views.hpp"

#include <ostream>
#include <variant>

#include <gtest/gtest.h>

#include "packages/base/src/json_write.hpp"

namespace zantrove {
namespace {

using Json = nlohmann::ordered_json;

// Holds just two billing keys, so every record built from it also shows that the remaining billing
// keys may be absent.
constexpr const char* kBilling = R"({"plan":"trial","granted":false})";

// The prefix must be an open object ending in a comma. For example {"id":"u","email":"e", becomes
// {"id":"u","email":"e","billing":{"plan":"trial","granted":false}}.
std::string with_billing(const std::string& prefix) {
    return prefix + R"("billing":)" + kBilling + "}";
}

struct DecodeCase {
    // Becomes the suffix of the test name, so it must be unique in the table and use only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    const char* type;  // "user", "workspace", "billing", "member", "page", "members"
    std::string text;
    const char* fault;  // empty: decodes
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as DecodeCase. Failures then show the case name instead of the raw struct.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

// Returns the decoder's message without its position, or "" when nothing was thrown. If the
// message has no " at line " part, find gives npos and substr keeps the whole text. Parsing
// happens outside the try block, so text that is not valid JSON fails the test instead of being
// taken for a decode fault.
std::string decode_fault(const DecodeCase& c) {
    json::Value value = json::parse(c.text);
    std::string type = c.type;
    try {
        // The decoded record is thrown away, because only the fault matters here. A case's type
        // must match one of these strings exactly: any other value decodes nothing and returns "",
        // the same answer as a successful decode.
        if (type == "user") json::decode<UserView>(value);
        if (type == "workspace") json::decode<WorkspaceView>(value);
        if (type == "billing") json::decode<BillingView>(value);
        if (type == "member") json::decode<MemberView>(value);
        if (type == "page") json::decode<Page>(value);
        if (type == "members") json::decode<std::vector<MemberView>>(value);
    } catch (const DecodeError& e) {
        // Values from the Convex conversion carry no text position; these do.
        return e.message().substr(0, e.message().find(" at line "));
    }
    return "";
}

class ViewDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ViewDecoding, GivesTheRecordOrTheReaderFault) {
    // The left side is a std::string, so this compares characters with the const char* fault, not
    // pointers.
    EXPECT_EQ(decode_fault(GetParam()), GetParam().fault);
}

// Seven elements in field order with the closing bracket left off: id, name, teamId, syncError,
// memberCount, admin, billing. A case adds "]" for an exact fit or ",1]" for one element too many.
const std::string kWorkspaceArray = std::string(R"(["w1","Team",null,null,3,true,)") + kBilling;

// Absent and null are different: a user without billing gives "missing field", a null billing
// gives "invalid type", and a null name is accepted. With several fields missing, the first in
// field order is reported, so {"name":"N"} complains about id and not email. Arrays have two
// length faults: too short names the struct and its element count, too long says "expected fewer
// elements". Key case matters, so TeamId and team_id are ignored as unknown, even with a number as
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewDecoding,
    ::testing::Values(
        DecodeCase{"user_complete", "user", with_billing(R"({"id":"u","email":"e","name":"N","createdAt":5,)"), ""},
        DecodeCase{"user_without_billing", "user", R"({"id":"u","email":"e"})", "missing field `billing`"},
        DecodeCase{"user_billing_null", "user", R"({"id":"u","email":"e","billing":null})",
                   "invalid type: null, expected struct BillingView"},
        DecodeCase{"user_first_missing_in_field_order", "user", R"({"name":"N"})", "missing field `id`"},
        DecodeCase{"user_name_number", "user", with_billing(R"({"id":"u","email":"e","name":5,)"),
                   "invalid type: integer, expected a string"},
        DecodeCase{"user_name_null", "user", with_billing(R"({"id":"u","email":"e","name":null,)"), ""},
        DecodeCase{"user_not_a_record", "user", R"("u")", "invalid type: string, expected struct UserView"},
        DecodeCase{"user_repeated_key", "user", with_billing(R"({"id":"u","id":"v","email":"e",)"),
                   "duplicate field `id`"},
        DecodeCase{"user_positional_short", "user", R"(["u","e",null])",
                   "invalid length 3, expected struct UserView with 4 elements"},
        DecodeCase{"workspace_member_count_null", "workspace",
                   with_billing(R"({"id":"w","name":"n","memberCount":null,"admin":true,)"),
                   "invalid type: null, expected f64"},
        DecodeCase{"workspace_member_count_text", "workspace",
                   with_billing(R"({"id":"w","name":"n","memberCount":"3","admin":true,)"),
                   "invalid type: string, expected f64"},
        DecodeCase{"workspace_member_count_convex_integer", "workspace",
                   with_billing(R"({"id":"w","name":"n","memberCount":{"$integer":"AwAAAAAAAAA="},"admin":true,)"),
                   "invalid type: map, expected f64"},
        DecodeCase{"workspace_member_count_special_float", "workspace",
                   with_billing(R"({"id":"w","name":"n","memberCount":{"$float":"AAAAAAAA+H8="},"admin":true,)"),
                   "invalid type: map, expected f64"},
        DecodeCase{"workspace_admin_as_number", "workspace",
                   with_billing(R"({"id":"w","name":"n","memberCount":1,"admin":1,)"),
                   "invalid type: integer, expected a boolean"},
        DecodeCase{"workspace_other_case_keys_ignored", "workspace",
                   with_billing(R"({"id":"w","name":"n","TeamId":7,"team_id":7,"memberCount":1,"admin":false,)"), ""},
        DecodeCase{"workspace_seven_elements", "workspace", kWorkspaceArray + "]", ""},
        DecodeCase{"workspace_six_elements", "workspace", R"(["w1","Team",null,null,3,true])",
                   "invalid length 6, expected struct WorkspaceView with 7 elements"},
        DecodeCase{"workspace_eight_elements", "workspace", kWorkspaceArray + ",1]",
                   "invalid length 8, expected fewer elements in array"},
        DecodeCase{"billing_positional", "billing", R"(["plan",null,null,null,null,null,true,null,null])", ""},
        DecodeCase{"billing_granted_missing", "billing", R"({"plan":"trial"})", "missing field `granted`"},
        DecodeCase{"billing_cancel_flag_as_number", "billing", R"({"plan":"p","granted":true,"cancelAtPeriodEnd":0})",
                   "invalid type: integer, expected a boolean"},
        DecodeCase{"member_name_missing", "member", R"({"userId":"u","email":"e"})", ""},
        DecodeCase{"member_email_missing", "member", R"({"userId":"u"})", "missing field `email`"},
        DecodeCase{"page_done_without_cursor", "page", R"({"workspaces":[],"isDone":true})",
                   "missing field `continueCursor`"},
        DecodeCase{"page_cursor_null", "page", R"({"workspaces":[],"isDone":true,"continueCursor":null})",
                   "invalid type: null, expected a string"},
        DecodeCase{"page_workspaces_not_a_list", "page", R"({"workspaces":{},"isDone":true,"continueCursor":"c"})",
                   "invalid type: map, expected a sequence"},
        DecodeCase{"page_bad_workspace", "page", R"({"workspaces":[{"id":"w"}],"isDone":false,"continueCursor":"c"})",
                   "missing field `name`"},
        DecodeCase{"page_positional_four", "page", R"([[],true,"c",1])",
                   "invalid length 4, expected fewer elements in array"},
        DecodeCase{"members_empty", "members", "[]", ""},
        DecodeCase{"members_object", "members", "{}", "invalid type: map, expected a sequence"},
        DecodeCase{"members_bad_element", "members", R"([{"userId":"u","email":"e"},{"userId":"v"}])",
                   "missing field `email`"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser keeps 3 and 3.0 apart as integer and floating point, but both must end up as the same
// f64. Comparing the whole records also shows that no other field depends on how the number was
// written.
TEST(ViewDecoding, IntegralAndFractionalNumbersAreTheSameDouble) {
    auto three = json::decode<WorkspaceView>(
        json::from_nlohmann(Json::parse(with_billing(R"({"id":"w","name":"n","memberCount":3,"admin":true,)"))));
    auto three_point_zero = json::decode<WorkspaceView>(
        json::from_nlohmann(Json::parse(with_billing(R"({"id":"w","name":"n","memberCount":3.0,"admin":true,)"))));
    EXPECT_EQ(three.member_count, 3.0);
    EXPECT_EQ(three, three_point_zero);
}

TEST(ViewEncoding, WritesEveryKeyInOrderWithNullForNoValue) {
    // teamId, syncError, admin and most billing fields stay at their defaults, so the output shows
    // what an untouched field is written as: null for the optional ones and false for admin. The
    // count 1 is written as 1.0 because the field is a double.
    WorkspaceView workspace;
    workspace.id = "w1";
    workspace.name = "Personal";
    workspace.member_count = 1;
    workspace.billing.plan = "trial";
    workspace.billing.granted = true;
    EXPECT_EQ(json::write_compact(workspace_view_json(workspace)),
              R"({"id":"w1","name":"Personal","teamId":null,"syncError":null,"memberCount":1.0,"admin":false,)"
              R"("billing":{"plan":"trial","trialEndsAt":null,"subscriptionStatus":null,"seats":null,)"
              R"("currentPeriodEnd":null,"cancelAtPeriodEnd":null,"granted":true,"grantExpiresAt":null,)"
              R"("founderNumber":null}})");
    // JSON has no infinity, so the writer puts null in its place. The decoder refuses null for
    // memberCount, so such a record cannot be read back.
    workspace.member_count = std::numeric_limits<double>::infinity();
    EXPECT_NE(json::write_compact(workspace_view_json(workspace)).find(R"("memberCount":null)"), std::string::npos);

    // The braces fill the record by position, so the values must follow its field order: user id,
    // email, name.
    EXPECT_EQ(json::write_compact(member_view_json({"u1", "a@b.c", std::nullopt})),
              R"({"userId":"u1","email":"a@b.c","name":null})");
}

TEST(ViewEncoding, DecodedExtraKeysDoNotReappear) {
    // Name differs from name in case and createdAt is not a member field, so both are skipped and
    // name stays empty. The output follows the field order, not the order of the input keys.
    auto member = json::decode<MemberView>(
        json::from_nlohmann(Json::parse(R"({"createdAt":1,"email":"e","userId":"u","Name":"x"})")));
    EXPECT_EQ(json::write_compact(member_view_json(member)), R"({"userId":"u","email":"e","name":null})");
}

}  // namespace
}  // namespace zantrove
