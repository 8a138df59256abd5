// The team, member and billing commands as the page calls them: the account step against the WorkOS and Convex
// doubles and the real Secret Service, and a browser opener that records what it is handed.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/desktop_commands/command_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace zantrove::testing {
namespace {

using Json = nlohmann::ordered_json;

// The error of a dropped reply starts with this text. Some commands put a prefix of their own
// before it, which the failure table spells out row by row.
constexpr const char* kConnectionLost = "connection lost while the action was in flight";

Json member(const std::string& id, const Json& name) {
    Json out = {{"userId", id}, {"email", id + "@example.com"}};
    // A null name leaves the key out altogether, which is a different input from an empty name:
    // the command answers null for the first and "" for the second.
    if (!name.is_null()) out["name"] = name;
    return out;
}

// The start of a rejection's message (the rest is a cause this test does not pin).
std::string message_start(const Json& rejection, std::size_t length) {
    // substr from 0 accepts a length beyond the end, so a message that is too short comes back
    // whole and fails the comparison instead of throwing.
    return rejection["message"].get<std::string>().substr(0, length);
}

// A test sets the standing answers of the Convex double, calls a command by its name with JSON
// arguments as the page would, and checks three things: the reply's text, the arguments that
// reached the backend, and the addresses handed to the recorded browser.
class AccountCommandsTest : public CommandsTest {
protected:
    AccountCommandsTest() {
        sign_in_ada();
        record_browser();
    }

    // Every function the commands reach answers as for a team workspace whose administrator is Ada.
    void reset_backend() {
        // A standing answer replaces the one before it, so calling this again undoes the failure a
        // previous case has set. It has to cover each function that the failure table overrides,
        // or a failure would leak into the rows after it.
        convex_.on("workspaces:get", ConvexReply::of(listed_workspace("ws_1", "team_1")));
        convex_.on("users:me", ConvexReply::of(Json{{"id", "u1"},
                                                    {"email", "ada@example.com"},
                                                    {"billing", Json{{"plan", "trial"}, {"granted", false}}}}));
        convex_.on("teams:listMembers", ConvexReply::of(Json::array()));
        convex_.on("workspaces:listMembers", ConvexReply::of(Json::array()));
        convex_.on("teams/management:token", ConvexReply::of("t"));
        convex_.on("teams:create", ConvexReply::of("https://checkout.example.com/c"));
        convex_.on("billing/stripe:manage", ConvexReply::of("https://billing.example.com/team"));
        convex_.on("workspaces:setMembers", ConvexReply::of(nullptr));
        convex_.on("users:ensureMe", ConvexReply::of("ok"));
    }

    // With INFO records captured the commands' spans are on, so their backend calls carry a trace.
    LogCapture capture_{log::Level::Info};
};

TEST_F(AccountCommandsTest, WorkspaceMembersListsTheTeamAndTheWorkspaceAsTheBackendOrdersThem) {
    convex_.on("workspaces:get", ConvexReply::of(listed_workspace(" ws_1 ", "team_1")));
    // The ids are not in sorted order, so a command that sorted them would fail. The names cover
    // the three forms: given, left out and empty.
    convex_.on("teams:listMembers",
               ConvexReply::of(Json::array({member("u2", "Bea"), member("u1", nullptr), member("u3", "")})));
    convex_.on("workspaces:listMembers", ConvexReply::of(Json::array()));

    const Reply reply = call("workspace_members", R"({"workspaceId":" ws_1 "})");
    ASSERT_FALSE(reply.rejected) << reply.text;
    EXPECT_EQ(reply.text, R"({"team":[{"userId":"u2","email":"u2@example.com","name":"Bea"},)"
                          R"({"userId":"u1","email":"u1@example.com","name":null},)"
                          R"({"userId":"u3","email":"u3@example.com","name":""}],"workspace":[]})");
    // The id goes out as the page sent it; the team's list is asked for by the workspace's team.
    EXPECT_EQ(arguments_of("workspaces:get"), (std::vector<nlohmann::json>{nlohmann::json{{"workspaceId", " ws_1 "}}}));
    EXPECT_EQ(arguments_of("teams:listMembers"), (std::vector<nlohmann::json>{nlohmann::json{{"teamId", "team_1"}}}));
    EXPECT_EQ(arguments_of("workspaces:listMembers"),
              (std::vector<nlohmann::json>{nlohmann::json{{"workspaceId", " ws_1 "}}}));
}

TEST_F(AccountCommandsTest, ManagementTokenAnswersTheTokenAsText) {
    convex_.on("workspaces:get", ConvexReply::of(listed_workspace("ws_1", "team_1")));
    convex_.on("teams/management:token", ConvexReply::of("mgmt_token_value"));

    const Reply reply = call("management_token", R"({"workspaceId":"ws_1"})");
    ASSERT_FALSE(reply.rejected) << reply.text;
    // The token is a JSON string in the reply, so the parsed value is compared; the raw text would
    // have quotes around it.
    EXPECT_EQ(reply.json(), "mgmt_token_value");
    EXPECT_EQ(arguments_of("teams/management:token"),
              (std::vector<nlohmann::json>{nlohmann::json{{"teamId", "team_1"}}}));
}

TEST_F(AccountCommandsTest, APersonalWorkspaceHasNoMembersAndNoManagementToken) {
    // A workspace without a team comes in two forms, teamId null and no teamId key at all, and
    // both have to be treated as personal.
    for (const bool without_key : {false, true}) {
        Json personal = listed_workspace("ws_p");  // `teamId` null
        if (without_key) personal.erase("teamId");
        convex_.on("workspaces:get", ConvexReply::of(personal));

        // The two commands refuse for the same reason but each with its own message, and the
        // operation field names the command that was called.
        Json rejection = call("workspace_members", R"({"workspaceId":"ws_p"})").json();
        EXPECT_EQ(rejection, (Json{{"operation", "workspace_members"},
                                   {"message", "Personal workspaces cannot have additional members."},
                                   {"retryable", false}}));
        rejection = call("management_token", R"({"workspaceId":"ws_p"})").json();
        EXPECT_EQ(rejection, (Json{{"operation", "management_token"},
                                   {"message", "Personal workspaces have no team membership to manage."},
                                   {"retryable", false}}));
    }
    // Counted over both rounds. The refusal comes once workspaces:get has answered and before any
    // function that works on a team or its members is called.
    EXPECT_TRUE(convex_.calls_to("teams:listMembers").empty());
    EXPECT_TRUE(convex_.calls_to("workspaces:listMembers").empty());
    EXPECT_TRUE(convex_.calls_to("teams/management:token").empty());
}

TEST_F(AccountCommandsTest, CreateTeamOpensTheCheckoutAddressTheBackendAnswers) {
    // The address holds a query, an ampersand and a bare space; it has to reach the browser
    // exactly as answered, with nothing encoded or cut off.
    const std::string checkout = "https://checkout.example.com/c/pay?session=cs_1&x=a b";
    convex_.on("teams:create", ConvexReply::of(checkout));

    // A name of two blanks is sent on as it is: this command neither trims nor refuses it.
    EXPECT_EQ(call("create_team", R"({"name":"  ","convertIndividual":true})").text, "null");
    EXPECT_EQ(arguments_of("teams:create"),
              (std::vector<nlohmann::json>{nlohmann::json{{"name", "  "}, {"convertIndividual", true}}}));
    EXPECT_EQ(opened(1), std::vector<std::string>{checkout});
}

TEST_F(AccountCommandsTest, CreateTeamFailsWithTheOpenersErrorAfterTheTeamWasCreated) {
    convex_.on("teams:create", ConvexReply::of("https://checkout.example.com/c"));
    // The opener is looked up on PATH when the command runs, so pointing PATH at the test's own
    // directory makes it fail although the constructor has set up the recorder.
    const ScopedEnv no_opener("PATH", dir_.path().c_str());

    const Json rejection = call("create_team", R"({"name":"Team","convertIndividual":false})").json();
    EXPECT_EQ(rejection["operation"], "create_team");
    EXPECT_EQ(rejection["message"], "Cannot open https://checkout.example.com/c: xdg-open was not found on PATH.");
    // The team has been created by the time opening fails. The failure is reported without a
    // second teams:create, which could create a second team.
    EXPECT_EQ(convex_.calls_to("teams:create").size(), 1u);
}

TEST_F(AccountCommandsTest, OpenBillingOpensThePageOfTheTeamOrOfTheUser) {
    struct Case {
        const char* name;
        const char* args;
        std::optional<Json> workspace;  // what workspaces:get answers; none: it must not be asked
        // The id workspaces:get should receive, after trimming, or null where that function must
        // not be called at all.
        const char* asked_id;
        Json owner;
    };
    // Billing without a workspace id belongs to the user. A personal workspace has no team to
    // bill, so its case expects this same owner after the workspace has been looked up.
    const Json individual = {{"kind", "individual"}, {"userId", "u1"}};
    const std::vector<Case> cases = {
        {"no id", "{}", std::nullopt, nullptr, individual},
        {"null id", R"({"workspaceId":null})", std::nullopt, nullptr, individual},
        {"team workspace, padded id", R"({"workspaceId":" ws_1\n"})", listed_workspace("ws_1", "team_1"), "ws_1",
         Json{{"kind", "team"}, {"teamId", "team_1"}}},
        {"personal workspace", R"({"workspaceId":"ws_p"})", listed_workspace("ws_p"), "ws_p", individual},
    };
    // Also numbers the billing pages: the first case gets p/0, the second p/1, and so on. An
    // address left from an earlier case can therefore not pass for the current one.
    std::size_t opened_count = 0;
    for (const Case& c : cases) {
        // A case without a workspace sets null as the answer. It should go unused, and the call
        // count below fails the case if the function is asked after all.
        convex_.on("workspaces:get", ConvexReply::of(c.workspace.value_or(Json())));
        const std::string page = std::string("https://billing.example.com/p/") + std::to_string(opened_count);
        convex_.on("billing/stripe:manage", ConvexReply::of(page));
        // The double keeps the calls of all cases, so each case measures its own as the growth
        // over the count taken here.
        const std::size_t gets = convex_.calls_to("workspaces:get").size();
        const std::size_t manages = convex_.calls_to("billing/stripe:manage").size();

        EXPECT_EQ(call("open_billing", c.args).text, "null") << c.name;
        const auto asked = arguments_of("workspaces:get");
        // ASSERT and not EXPECT, because back() below must not run on an empty list or look at an
        // earlier case's call.
        ASSERT_EQ(asked.size(), gets + (c.asked_id ? 1 : 0)) << c.name;
        if (c.asked_id) {
            // Here the padded id " ws_1\n" arrives as ws_1: open_billing trims the id, while
            // workspace_members sends it as received.
            EXPECT_EQ(asked.back(), (nlohmann::json{{"workspaceId", c.asked_id}})) << c.name;
        }
        const auto billing = arguments_of("billing/stripe:manage");
        ASSERT_EQ(billing.size(), manages + 1) << c.name;
        // The owner is converted to plain nlohmann::json, the type the recorded arguments have.
        // That type sorts its keys, so the order in which the command wrote them does not matter.
        EXPECT_EQ(billing.back(), (nlohmann::json{{"owner", nlohmann::json(c.owner)}})) << c.name;
        ++opened_count;
        EXPECT_EQ(opened(opened_count).back(), page) << c.name;
    }
}

TEST_F(AccountCommandsTest, OpenBillingRefusesAnInvalidWorkspaceIdBeforeTheAccountStep) {
    struct Case {
        const char* id;
        const char* message;
    };
    // The id is trimmed first and then refused if it is empty or still has whitespace inside. So "
    // \t " is reported as "", and " ws\t1 " loses its outer blanks but keeps the tab. The messages
    // are raw strings: the tab, newline and quotes of an id are shown escaped, as a backslash and
    // a character.
    const std::vector<Case> cases = {
        {"", R"(Workspace id "" is not valid.)"},
        {" \t ", R"(Workspace id "" is not valid.)"},
        {"ws 1", R"(Workspace id "ws 1" is not valid.)"},
        {" ws\t1 ", R"(Workspace id "ws\t1" is not valid.)"},
        {"ws\n\"1\"", R"(Workspace id "ws\n\"1\"" is not valid.)"},
    };
    for (const Case& c : cases) {
        // Building the arguments with dump() escapes the control characters and quotes in the ids,
        // which could not stand bare in JSON text.
        const Json rejection = call("open_billing", Json{{"workspaceId", c.id}}.dump()).json();
        EXPECT_EQ(rejection, (Json{{"operation", "open_billing"}, {"message", c.message}, {"retryable", false}}))
            << c.id;
    }
    // Nothing reached the backend, not even the credential refresh of the account step.
    EXPECT_TRUE(convex_.calls().empty());
    EXPECT_TRUE(world_.workos.requests().empty());
}

TEST_F(AccountCommandsTest, SetWorkspaceMembersSendsTheIdAndTheListAsReceived) {
    // The answer is an object here and null in reset_backend. Both give the page null, as the
    // command passes nothing of it on.
    convex_.on("workspaces:setMembers", ConvexReply::of(Json{{"changed", 3}}));
    // The padded " u1" and the repeated u2 are kept, in order. The second call sends an empty id
    // and an empty list, although open_billing would refuse that id.
    EXPECT_EQ(call("set_workspace_members", R"({"workspaceId":" ws_1 ","userIds":["u2"," u1","u2"]})").text, "null");
    EXPECT_EQ(call("set_workspace_members", R"({"workspaceId":"","userIds":[]})").text, "null");
    // In these braces a list of pairs that start with a string becomes an object and the three ids
    // an array. The empty list is written as array(), since empty braces would give null.
    EXPECT_EQ(arguments_of("workspaces:setMembers"),
              (std::vector<nlohmann::json>{{{"workspaceId", " ws_1 "}, {"userIds", {"u2", " u1", "u2"}}},
                                           {{"workspaceId", ""}, {"userIds", nlohmann::json::array()}}}));
}

TEST_F(AccountCommandsTest, RefreshMembershipsAsksTheBackendOnce) {
    EXPECT_EQ(call("refresh_memberships").text, "null");
    // The function takes no arguments, which means an empty object on the wire, not null. The
    // single element also shows that it was called once.
    EXPECT_EQ(arguments_of("users:ensureMe"), (std::vector<nlohmann::json>{nlohmann::json::object()}));
}

// Each backend failure gives its own message; none is retried, and no address is opened.
TEST_F(AccountCommandsTest, BackendFailuresKeepTheirMessages) {
    struct Case {
        const char* name;
        const char* command;
        const char* args;
        const char* function;
        ConvexReply reply;
        std::string message;  // the whole message, or its start when `whole` is false
        // Rows that leave this out are compared in full. It is false where the message goes on
        // with text the test does not pin, such as the detail of a shape error.
        bool whole = true;
    };
    // One set of arguments per kind of command, valid in itself, so that a rejection comes from
    // the backend's reply or the returned address and not from the input.
    const char* members = R"({"workspaceId":"ws_1","userIds":["u1"]})";
    const char* workspace = R"({"workspaceId":"ws_1"})";
    const char* team = R"({"name":"Team","convertIndividual":false})";
    // A row names a command, the one function that misbehaves in it, and the reply it gives.
    // Commands call several functions in turn, so a row for a later one relies on the good answers
    // for those before it. An application error's data follows the message as compact JSON under
    // "details". In the plain http and javascript rows the backend call succeeds, and it is the
    // returned address that is refused.
    const std::vector<Case> cases = {
        {"get fails", "workspace_members", workspace, "workspaces:get", ConvexReply::error("No such workspace."),
         "Convex function workspaces:get failed: No such workspace."},
        {"get not a workspace", "workspace_members", workspace, "workspaces:get", ConvexReply::of("ws_1"),
         "Convex function workspaces:get returned an invalid value shape.: ", false},
        {"team list with data", "workspace_members", workspace, "teams:listMembers",
         ConvexReply::application_error("Forbidden.", Json{{"code", "not_member"}}),
         R"(Convex function teams:listMembers failed: Forbidden. (details: {"code":"not_member"}))"},
        {"workspace list fails", "workspace_members", workspace, "workspaces:listMembers", ConvexReply::error("Gone."),
         "Convex function workspaces:listMembers failed: Gone."},
        {"member without email", "workspace_members", workspace, "workspaces:listMembers",
         ConvexReply::of(Json::array({Json{{"userId", "u1"}}})),
         "Convex function workspaces:listMembers returned an invalid value shape.: ", false},
        {"token dropped", "management_token", workspace, "teams/management:token", ConvexReply::drop(),
         std::string("WorkOS organization management token failed.: ") + kConnectionLost, false},
        {"token not text", "management_token", workspace, "teams/management:token",
         ConvexReply::of(Json{{"token", "t"}}),
         "Convex function teams/management:token returned an invalid value shape.: ", false},
        {"create dropped", "create_team", team, "teams:create", ConvexReply::drop(), kConnectionLost, false},
        {"create refused", "create_team", team, "teams:create", ConvexReply::error("Name taken."),
         "Convex function teams:create failed: Name taken."},
        {"create not text", "create_team", team, "teams:create", ConvexReply::of(5),
         "Convex function teams:create returned an invalid value shape.: ", false},
        {"create plain http", "create_team", team, "teams:create", ConvexReply::of("http://checkout.example.com/c"),
         "Refusing to open http://checkout.example.com/c: only https addresses are allowed."},
        {"no such workspace", "open_billing", workspace, "workspaces:get", ConvexReply::error("Not found."),
         "Convex function workspaces:get failed: Not found."},
        {"nobody at the backend", "open_billing", "{}", "users:me", ConvexReply::of(nullptr),
         "Sign in before opening individual billing."},
        {"profile refused", "open_billing", "{}", "users:me", ConvexReply::error("Unauthenticated."),
         "Convex function users:me failed: Unauthenticated."},
        {"billing dropped", "open_billing", workspace, "billing/stripe:manage", ConvexReply::drop(),
         std::string("Convex billing request failed.: ") + kConnectionLost, false},
        {"billing with data", "open_billing", workspace, "billing/stripe:manage",
         ConvexReply::application_error("No customer.", Json{{"plan", "trial"}}),
         R"(Convex function billing/stripe:manage failed: No customer. (details: {"plan":"trial"}))"},
        {"billing not text", "open_billing", workspace, "billing/stripe:manage",
         ConvexReply::of(Json{{"url", "https://billing.example.com/"}}),
         "Convex function billing/stripe:manage returned an invalid value shape.: ", false},
        {"billing not https", "open_billing", workspace, "billing/stripe:manage",
         ConvexReply::of("javascript:alert(1)"),
         "Refusing to open javascript:alert(1): only https addresses are allowed."},
        {"members dropped", "set_workspace_members", members, "workspaces:setMembers", ConvexReply::drop(),
         kConnectionLost, false},
        {"members refused", "set_workspace_members", members, "workspaces:setMembers",
         ConvexReply::error("Not an administrator."),
         "Convex function workspaces:setMembers failed: Not an administrator."},
        {"ensure dropped", "refresh_memberships", "{}", "users:ensureMe", ConvexReply::drop(),
         std::string("WorkOS account setup failed.: ") + kConnectionLost, false},
        {"ensure not text", "refresh_memberships", "{}", "users:ensureMe", ConvexReply::of(true),
         "Convex function users:ensureMe returned an invalid value shape.: ", false},
    };
    for (const Case& c : cases) {
        // The reset has to come before the row's own reply, which it would otherwise overwrite.
        reset_backend();
        convex_.on(c.function, c.reply);
        // Calls add up over the rows, so the check for exactly one more than this shows that the
        // command did not try again, not even after a dropped connection.
        const std::size_t before = convex_.calls_to(c.function).size();

        const Json rejection = call(c.command, c.args).json();
        EXPECT_EQ(rejection["operation"], c.command) << c.name;
        if (c.whole) {
            EXPECT_EQ(rejection["message"], c.message) << c.name;
        } else {
            // Prints the whole rejection on a mismatch, since the comparison itself sees only its
            // start.
            EXPECT_EQ(message_start(rejection, c.message.size()), c.message) << c.name << ' ' << rejection.dump();
        }
        // This holds for dropped connections as well as for refusals by the backend.
        EXPECT_EQ(rejection["retryable"], false) << c.name;
        EXPECT_EQ(convex_.calls_to(c.function).size(), before + 1) << c.name;
    }
    // Only now a team is created and a billing page opened: theirs are the only addresses handed to the browser.
    reset_backend();
    EXPECT_EQ(call("create_team", team).text, "null");
    // The list holds exactly one address after all the rows, so neither the refused http and
    // javascript addresses nor a page from a failed command reached the browser.
    EXPECT_EQ(opened(1), std::vector<std::string>{"https://checkout.example.com/c"});
    EXPECT_EQ(call("open_billing", workspace).text, "null");
    EXPECT_EQ(opened(2),
              (std::vector<std::string>{"https://checkout.example.com/c", "https://billing.example.com/team"}));
}

}  // namespace
}  // namespace zantrove::testing
