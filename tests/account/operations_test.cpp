// The account operations against the Convex double.
#include "apps/service/src/account/operations.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "apps/service/src/auth/session_update.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_write.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task.hpp"
#include "packages/platform/src/file_lock.hpp"
#include "tests/doubles/convex/convex_double.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::ConvexCall;
using testing::ConvexDouble;
using testing::ConvexReply;
using testing::run_task;

// Key order of what arrives is the client's business: compare as plain JSON.
nlohmann::json plain(const Json& value) {
    // ordered_json keeps the order of insertion and nlohmann::json sorts its keys, so a trip
    // through text makes two objects with the same content equal.
    return nlohmann::json::parse(value.dump());
}

// A workspace record as the double returns it. Without `team_id` the key is present but null,
// which is how a personal workspace looks.
Json workspace(const std::string& id, std::optional<std::string> team_id = std::nullopt) {
    return Json{{"id", id},
                {"name", "Workspace " + id},
                {"teamId", team_id ? Json(*team_id) : Json()},
                {"memberCount", 2},
                {"admin", true},
                {"billing", Json{{"plan", "trial"}, {"granted", false}}}};
}

// One reply to workspaces:listMine. When `done` is false, the client has to send `cursor` back to
// get the next page.
Json page(std::vector<Json> workspaces, bool done, const std::string& cursor) {
    return Json{{"workspaces", Json(std::move(workspaces))}, {"isDone", done}, {"continueCursor", cursor}};
}

// The arguments expected for one page: at most 100 items, from `cursor` on. The first page is
// asked for with a null cursor.
Json listing_args(const Json& cursor) {
    return Json{{"paginationOpts", Json{{"numItems", 100}, {"cursor", cursor}}}};
}

// How many flock() calls wait for the lock on this file (the "->" lines of /proc/locks naming its inode).
std::size_t flock_waiters(const fs::path& path) {
    // /proc/locks names a file as major:minor:inode followed by a blank. The colon and the blank
    // keep inode 12 from matching 112 or 123.
    const std::string inode = ":" + std::to_string(testing::inode_of(path)) + " ";
    std::ifstream locks("/proc/locks");
    std::size_t waiters = 0;
    for (std::string line; std::getline(locks, line);) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) ++waiters;
    }
    return waiters;
}

// Fixture with a client connected to the Convex double and a temporary home directory. The
// operations find the session file through `paths_`, while the tests read and write the same file
// through state(), so both must lead to one directory.
class AccountOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConvexClientOptions options;
        options.initial_backoff = 10ms;
        options.max_backoff = 50ms;
        client_ = run_task(runtime_, ConvexClient::open(runtime_.executor(), convex_.url(), options));
    }
    // Puts an empty client in place of the connected one, which lets go of the connection while
    // the runtime and the double still exist.
    void TearDown() override { client_ = ConvexClient(); }

    template <typename T>
    T run(asio::awaitable<T> op) {
        // Blocks the calling thread until the operation has ended on the runtime, and passes on
        // its result or exception.
        return run_task(runtime_, std::move(op));
    }
    template <typename T>
    std::string failure_of(asio::awaitable<T> op) {
        try {
            run_task(runtime_, std::move(op));
        } catch (const std::exception& e) {
            // The message and its causes joined with ": ", so that a test sees which layer added
            // which text.
            return render_chain(e);
        }
        return "no failure";
    }
    // The functions called so far, in the order in which they reached the double; it shows both
    // the sequence and that nothing else was called.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const ConvexCall& call : convex_.calls())
            out.push_back(call.path);
        return out;
    }
    fs::path state() const { return home_.path() / ".local/state/zantrove"; }
    SessionFile record() const { return load_session_file(state()); }
    void save_selection(std::optional<std::string> id) {
        // A fresh home has no state directory yet, and a test may save a selection before any
        // operation has run.
        fs::create_directories(state());
        update_session_file(state(), [&](SessionFile& r) { r.workspace_id = id; });
    }

    // `paths_` is computed from `home_` and so must follow it. `client_` stands last and is
    // therefore destroyed before the double and the runtime.
    testing::TempDir home_;
    Paths paths_ = Paths::for_home(home_.path());
    Runtime runtime_{RuntimeOptions{2, 4}};
    ConvexDouble convex_;
    ConvexClient client_;
};

TEST_F(AccountOperationsTest, ListingFollowsTheCursorUntilAPageIsDone) {
    convex_.enqueue("workspaces:listMine", ConvexReply::of(page({workspace("w1")}, false, "c1")));
    // An empty page that is not done must not end the listing; its cursor c2 leads on to the third
    // page.
    convex_.enqueue("workspaces:listMine", ConvexReply::of(page({}, false, "c2")));
    convex_.enqueue("workspaces:listMine", ConvexReply::of(page({workspace("w2"), workspace("w3")}, true, "c2")));
    std::vector<WorkspaceView> listed = run(list_my_workspaces(client_));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "w1");
    EXPECT_EQ(listed[2].id, "w3");
    auto calls = convex_.calls_to("workspaces:listMine");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].type, ConvexCallKind::query);
    EXPECT_EQ(plain(calls[0].args), plain(listing_args(nullptr)));
    EXPECT_EQ(plain(calls[1].args), plain(listing_args("c1")));
    // The last page repeats the cursor it was sent, but it is done: that ends the listing, not an error.
    EXPECT_EQ(plain(calls[2].args), plain(listing_args("c2")));
}

TEST_F(AccountOperationsTest, ListingRefusesAPageThatDoesNotAdvance) {
    // The first page may return anything as its cursor; the guard compares with the cursor just sent.
    convex_.enqueue("workspaces:listMine", ConvexReply::of(page({workspace("w1")}, false, "c1")));
    // This page answers a request sent with c1 and names c1 again without being done, so following
    // it would ask for the same page forever.
    convex_.enqueue("workspaces:listMine", ConvexReply::of(page({workspace("w2")}, false, "c1")));
    EXPECT_EQ(failure_of(list_my_workspaces(client_)),
              "Convex workspace pagination did not advance; refusing to repeat the same page.");
    // The refusal comes before a third request is sent.
    EXPECT_EQ(convex_.calls_to("workspaces:listMine").size(), 2u);
}

TEST_F(AccountOperationsTest, FailuresOfEachOperationCarryTheirOwnMessage) {
    // The line break checks that a message from Convex is passed on whole.
    convex_.on("workspaces:listMine", ConvexReply::error("boom\nsecond line"));
    EXPECT_EQ(failure_of(list_my_workspaces(client_)), "Convex function workspaces:listMine failed: boom\nsecond line");

    // Call failures: a client without a connection.
    ConvexClient closed;
    // What follows the operation's own message is the client's failure, so only the beginning is
    // compared.
    std::string list = failure_of(list_my_workspaces(closed));
    EXPECT_EQ(list.rfind("Convex workspace list request failed.: ", 0), 0u) << list;
    std::string me = failure_of(fetch_me(closed));
    EXPECT_EQ(me.rfind("Convex profile request failed.: ", 0), 0u) << me;
    std::string ensure = failure_of(ensure_me(closed));
    EXPECT_EQ(ensure.rfind("WorkOS account setup failed.: ", 0), 0u) << ensure;
    std::string create = failure_of(convex_create_workspace(closed, "t1", "New"));
    EXPECT_EQ(create.rfind("Convex workspace creation failed.: ", 0), 0u) << create;
    std::string leave = failure_of(convex_leave_workspace(closed, paths_, "w1"));
    EXPECT_EQ(leave.rfind("Convex workspace leave failed.: ", 0), 0u) << leave;
    // Unchanged: teams:create, workspaces:get, workspaces:setMembers.
    std::string team = failure_of(convex_create_team(closed, "Team", false));
    // Creating a team adds no message of its own, so `team` holds the bare failure of the client.
    // The two checks below need the very same text, which shows that those operations add none
    // either.
    EXPECT_EQ(team.find("failed.: "), std::string::npos) << team;
    EXPECT_EQ(failure_of(convex_workspace_members(closed, "w1")), team);
    EXPECT_EQ(failure_of(convex_set_workspace_members(closed, "w1", {})), team);
}

TEST_F(AccountOperationsTest, MembersOfATeamWorkspace) {
    convex_.on("workspaces:get", ConvexReply::of(workspace("w1", "t1")));
    convex_.on("teams:listMembers",
               ConvexReply::of(Json::array({Json{{"userId", "u1"}, {"email", "a@example.com"}, {"name", "Ada"}},
                                            Json{{"userId", "u2"}, {"email", "b@example.com"}, {"extra", 1}}})));
    convex_.on("workspaces:listMembers",
               ConvexReply::of(Json::array({Json{{"userId", "u1"}, {"email", "a@example.com"}, {"name", nullptr}}})));
    // A name that is missing (u2 of the team) and one that is null (u1 of the workspace) are both
    // written as null, and the unknown key `extra` is dropped.
    EXPECT_EQ(json::write_compact(run(convex_workspace_members(client_, "w1"))),
              R"({"team":[{"userId":"u1","email":"a@example.com","name":"Ada"},)"
              R"({"userId":"u2","email":"b@example.com","name":null}],)"
              R"("workspace":[{"userId":"u1","email":"a@example.com","name":null}]})");
    // The workspace has to come first, because its teamId is the argument of teams:listMembers.
    EXPECT_EQ(paths(), (std::vector<std::string>{"workspaces:get", "teams:listMembers", "workspaces:listMembers"}));
    EXPECT_EQ(plain(convex_.calls()[0].args), plain(Json{{"workspaceId", "w1"}}));
    EXPECT_EQ(plain(convex_.calls()[1].args), plain(Json{{"teamId", "t1"}}));
    EXPECT_EQ(plain(convex_.calls()[2].args), plain(Json{{"workspaceId", "w1"}}));
}

TEST_F(AccountOperationsTest, PersonalWorkspacesHaveNoMembersOrManagementToken) {
    convex_.on("workspaces:get", ConvexReply::of(workspace("w1")));
    EXPECT_EQ(failure_of(convex_workspace_members(client_, "w1")),
              "Personal workspaces cannot have additional members.");
    // The null teamId settles the matter, so neither list of members is asked for.
    EXPECT_EQ(paths(), std::vector<std::string>{"workspaces:get"});
    EXPECT_EQ(failure_of(convex_management_token(client_, "w1")),
              "Personal workspaces have no team membership to manage.");
    // Again just one more call: the action for the token is not reached without a team.
    EXPECT_EQ(paths(), (std::vector<std::string>{"workspaces:get", "workspaces:get"}));
}

TEST_F(AccountOperationsTest, ManagementTokenOfATeam) {
    convex_.on("workspaces:get", ConvexReply::of(workspace("w1", "t1")));
    convex_.on("teams/management:token", ConvexReply::of("widget-token"));
    EXPECT_EQ(run(convex_management_token(client_, "w1")), "widget-token");
    auto calls = convex_.calls_to("teams/management:token");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, ConvexCallKind::action);
    EXPECT_EQ(plain(calls[0].args), plain(Json{{"teamId", "t1"}}));

    // The call itself succeeds here, and the value is refused when it is read as a string. The
    // whole number 5 is reported as floating point.
    convex_.on("teams/management:token", ConvexReply::of(5));
    EXPECT_EQ(failure_of(convex_management_token(client_, "w1")),
              "Convex function teams/management:token returned an invalid value shape.: invalid type: floating point, "
              "expected a string");
}

TEST_F(AccountOperationsTest, TheBillingOwnerIsTheTeamOrElseTheUser) {
    // The double puts the kind of owner it was sent into the address, so the returned text tells
    // which owner the operation chose.
    convex_.on("billing/stripe:manage", [](const ConvexCall& call) {
        return ConvexReply::of("https://billing.example.com/" + call.args["owner"]["kind"].get<std::string>());
    });
    convex_.on("users:me", ConvexReply::of(Json{{"id", "u1"},
                                                {"email", "a@example.com"},
                                                {"billing", Json{{"plan", "trial"}, {"granted", false}}}}));
    convex_.enqueue("workspaces:get", ConvexReply::of(workspace("w_team", "t1")));
    EXPECT_EQ(run(convex_billing_portal_url(client_, "w_team")), "https://billing.example.com/team");
    convex_.enqueue("workspaces:get", ConvexReply::of(workspace("w_personal")));
    EXPECT_EQ(run(convex_billing_portal_url(client_, "w_personal")), "https://billing.example.com/individual");
    EXPECT_EQ(run(convex_billing_portal_url(client_, std::nullopt)), "https://billing.example.com/individual");
    // A team workspace names its owner itself. A personal one needs users:me for the user's id,
    // and without a workspace that is the first call.
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"workspaces:get", "billing/stripe:manage", "workspaces:get", "users:me",
                                        "billing/stripe:manage", "users:me", "billing/stripe:manage"}));
    auto owners = convex_.calls_to("billing/stripe:manage");
    EXPECT_EQ(plain(owners[0].args), plain(Json{{"owner", Json{{"kind", "team"}, {"teamId", "t1"}}}}));
    EXPECT_EQ(plain(owners[1].args), plain(Json{{"owner", Json{{"kind", "individual"}, {"userId", "u1"}}}}));

    convex_.on("users:me", ConvexReply::of(nullptr));
    EXPECT_EQ(failure_of(convex_billing_portal_url(client_, std::nullopt)),
              "Sign in before opening individual billing.");
    // The count is still that of the three calls above: without a user there is no owner to send,
    // so the operation stops before asking for the portal.
    EXPECT_EQ(convex_.calls_to("billing/stripe:manage").size(), 3u);
}

TEST_F(AccountOperationsTest, CreatingSettingAndLeaving) {
    convex_.on("teams:create", ConvexReply::of("https://checkout.example.com"));
    convex_.on("workspaces:create", ConvexReply::of("w_new"));
    convex_.on("workspaces:setMembers", ConvexReply::of(nullptr));
    convex_.on("workspaces:leave", ConvexReply::of(nullptr));
    EXPECT_EQ(run(convex_create_team(client_, "Team", true)), "https://checkout.example.com");
    EXPECT_EQ(run(convex_create_workspace(client_, "t1", "New")), "w_new");
    // An empty list has to arrive as an empty array rather than be left out, and the next call
    // checks that ids keep their order.
    run(convex_set_workspace_members(client_, "w1", {}));
    run(convex_set_workspace_members(client_, "w1", {"u2", "u1"}));
    auto calls = convex_.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(plain(calls[0].args), plain(Json{{"name", "Team"}, {"convertIndividual", true}}));
    EXPECT_EQ(plain(calls[1].args), plain(Json{{"teamId", "t1"}, {"name", "New"}}));
    EXPECT_EQ(plain(calls[2].args), plain(Json{{"workspaceId", "w1"}, {"userIds", Json::array()}}));
    EXPECT_EQ(plain(calls[3].args), plain(Json{{"workspaceId", "w1"}, {"userIds", Json::array({"u2", "u1"})}}));
    for (const auto& call : calls)
        EXPECT_EQ(call.type, ConvexCallKind::action);

    convex_.on("workspaces:setMembers", ConvexReply::error("not an admin"));
    EXPECT_EQ(failure_of(convex_set_workspace_members(client_, "w1", {"u1"})),
              "Convex function workspaces:setMembers failed: not an admin");

    save_selection("w1");
    // The result tells whether the saved selection was cleared. Leaving w2 while w1 is selected
    // gives false and keeps w1; leaving w1 gives true and clears it.
    EXPECT_FALSE(run(convex_leave_workspace(client_, paths_, "w2")));
    EXPECT_EQ(record().workspace_id, "w1");
    EXPECT_TRUE(run(convex_leave_workspace(client_, paths_, "w1")));
    EXPECT_EQ(record().workspace_id, std::nullopt);

    // The data of an application error is added to the message as compact JSON after "details:".
    convex_.on("workspaces:leave", ConvexReply::application_error("last admin", Json{{"code", "LAST_ADMIN"}}));
    save_selection("w1");
    EXPECT_EQ(failure_of(convex_leave_workspace(client_, paths_, "w1")),
              R"(Convex function workspaces:leave failed: last admin (details: {"code":"LAST_ADMIN"}))");
    // The selection is cleared only after Convex has accepted the leave, so a refused one keeps w1
    // selected.
    EXPECT_EQ(record().workspace_id, "w1");
}

// The saved workspace is kept when it is listed. Otherwise a sole workspace is taken, and with
// none or several there is no selection: a saved w9 gives w1 when w1 alone is listed, but nothing
// when w1 and w2 are.
TEST_F(AccountOperationsTest, RecordingTheAccountChoosesTheWorkspace) {
    struct Case {
        const char* name;
        std::optional<std::string> saved;
        std::vector<Json> listed;
        std::optional<std::string> chosen;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing saved, one workspace", std::nullopt, {workspace("w1")}, "w1"},
             {"saved and listed among several", "w2", {workspace("w1"), workspace("w2")}, "w2"},
             {"saved, not listed, two listed", "w9", {workspace("w1"), workspace("w2")}, std::nullopt},
             {"saved, not listed, one listed", "w9", {workspace("w1")}, "w1"},
             {"no workspaces", "w1", {}, std::nullopt},
             {"saved with blanks is compared as stored", " w1", {workspace("w1"), workspace("w2")}, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        // The file lasts through the whole loop, so each case first overwrites the choice that the
        // one before it recorded.
        save_selection(c.saved);
        convex_.enqueue("users:ensureMe", ConvexReply::of("ok"));
        convex_.enqueue("workspaces:listMine", ConvexReply::of(page(c.listed, true, "end")));
        AccountRecord recorded = run(record_signed_in_account(client_, paths_));
        EXPECT_EQ(recorded.selected_workspace_id, c.chosen);
        EXPECT_EQ(recorded.workspaces.size(), c.listed.size());
        // The choice is both returned and saved; where there is none, the saved id is removed too,
        // as with the saved w1 and an empty list.
        EXPECT_EQ(record().workspace_id, c.chosen);
    }
}

TEST_F(AccountOperationsTest, RecordingStopsWhenTheProfileCannotBeRecorded) {
    // A selection saved beforehand lets the end of the test show that a failed recording leaves
    // the file as it was.
    save_selection("w1");
    convex_.on("users:ensureMe", ConvexReply::error("no such user"));
    EXPECT_EQ(failure_of(record_signed_in_account(client_, paths_)),
              "Signed in, but the zantrove profile could not be recorded.: Convex function users:ensureMe failed: no "
              "such user");
    // Without a connection the chain is one message longer: the text of users:ensureMe's own
    // operation stands between the outer message and the client's failure.
    std::string closed = failure_of(record_signed_in_account(ConvexClient(), paths_));
    EXPECT_EQ(closed.rfind("Signed in, but the zantrove profile could not be recorded.: WorkOS account setup "
                           "failed.: ",
                           0),
              0u)
        << closed;
    // The profile comes first, so its failure keeps the workspaces from being listed and a
    // selection from being made.
    EXPECT_TRUE(convex_.calls_to("workspaces:listMine").empty());
    EXPECT_EQ(record().workspace_id, "w1");
}

// session.lock is waited for without a limit: operations that wait for it must leave the runtime's threads to the
// other tasks.
TEST_F(AccountOperationsTest, WaitingForTheSessionLockHoldsNoRuntimeThread) {
    save_selection("w1");
    FileLock held = FileLock::open(state() / "session.lock");
    // A lock of flock() belongs to the open file and not to the process, so operations that open
    // session.lock for themselves have to wait even though the test holds it in the same process.
    held.lock();
    convex_.on("workspaces:leave", ConvexReply::of(nullptr));
    convex_.on("users:ensureMe", ConvexReply::of("ok"));
    convex_.on("workspaces:listMine", ConvexReply::of(page({workspace("w1")}, true, "")));
    convex_.on("users:me", ConvexReply::of(nullptr));

    // As many waiters as the runtime has threads.
    TaskHandle<bool> leave = spawn_detached(runtime_.executor(), convex_leave_workspace(client_, paths_, "w2"));
    TaskHandle<AccountRecord> recording =
        spawn_detached(runtime_.executor(), record_signed_in_account(client_, paths_));
    const fs::path lock_file = state() / "session.lock";
    // Allows up to 10 s (1000 times 10 ms) for both operations to show up as waiting. If fetch_me
    // started earlier, it could be answered before they block, and the test would prove nothing.
    for (int i = 0; i < 1000 && flock_waiters(lock_file) < 2; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(flock_waiters(lock_file), 2u);

    // run() blocks, so it gets a thread of its own and the test can put a limit on the wait.
    auto other = std::async(std::launch::async, [&] { return run(fetch_me(client_)); });
    const bool answered = other.wait_for(10s) == std::future_status::ready;
    // Unlocking comes before the checks, so the waiting operations can end even when fetch_me was
    // not answered in time; other.get() would otherwise block for good.
    held.unlock();
    EXPECT_TRUE(answered);
    EXPECT_EQ(other.get(), std::nullopt);
    // w2 was not the selected workspace, so leaving it reports false. The recording finds w1
    // listed and keeps it, so the file ends with w1 whichever operation gets the lock first.
    EXPECT_FALSE(run(leave.result()));
    EXPECT_EQ(run(recording.result()).selected_workspace_id, "w1");
    EXPECT_EQ(record().workspace_id, "w1");
}

}  // namespace
}  // namespace zantrove
