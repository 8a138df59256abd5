/*
 * Runs the account features as sequences of named Convex calls. Each operation builds JSON
 * arguments, awaits the call and passes the outcome to decode_convex_result or
 * convex_function_value, where a function's own error turns into an exception; call_or only
 * rewords failures of the call itself. The management token, member list and billing operations
 * start from a workspace id and look up the workspace to find its team. Signing in and leaving a
 * workspace also touch the saved workspace selection, after the backend calls they depend on have
 * succeeded.
 */
#include "apps/service/src/account/operations.hpp"

#include <utility>

#include "apps/service/src/auth/session_workspace.hpp"
#include "apps/service/src/convex/functions.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kWorkspacePageSize = 100;

// Runs the call; a failure of the call itself (not a function error, which is
// an outcome) gets `message`.
asio::awaitable<FunctionResult> call_or(const ConvexClient& client, ConvexCallKind kind, std::string name, Json args,
                                        const char* message) {
    // The client reference is good for the whole call because callers await this at once, with the
    // client in their own frame.
    FunctionResult outcome;
    try {
        outcome = co_await call_convex_function(client, kind, std::move(name), std::move(args));
    } catch (...) {
        rethrow_with(message);
    }
    co_return outcome;
}

// Keeps call failures unchanged, unlike call_or, so the three operations that look up a workspace
// first pass them on as they came.
asio::awaitable<WorkspaceView> get_workspace(const ConvexClient& client, const std::string& workspace_id) {
    Json args = {{"workspaceId", workspace_id}};
    FunctionResult outcome = co_await call_convex_function(client, ConvexCallKind::query, "workspaces:get", args);
    co_return decode_convex_result<WorkspaceView>(std::move(outcome), "workspaces:get");
}

Json member_list_json(const std::vector<MemberView>& members) {
    Json list = Json::array();
    for (const MemberView& member : members)
        list.push_back(member_view_json(member));
    return list;
}

}  // namespace

asio::awaitable<std::vector<WorkspaceView>> list_my_workspaces(ConvexClient client) {
    std::vector<WorkspaceView> workspaces;
    std::optional<std::string> cursor;
    // Ends in three ways: a finished page returns the list, a repeated cursor throws, and a failed
    // call or decoding throws and drops the pages gathered so far.
    for (;;) {
        // The first request sends a null cursor, since a default Json is null; later ones send the
        // cursor of the page before.
        Json pagination = {{"numItems", kWorkspacePageSize}, {"cursor", cursor ? Json(*cursor) : Json()}};
        Json args = {{"paginationOpts", std::move(pagination)}};
        FunctionResult outcome = co_await call_or(client, ConvexCallKind::query, "workspaces:listMine", std::move(args),
                                                  "Convex workspace list request failed.");
        Page page = decode_convex_result<Page>(std::move(outcome), "workspaces:listMine");
        for (WorkspaceView& workspace : page.workspaces)
            workspaces.push_back(std::move(workspace));
        if (page.is_done) co_return workspaces;
        // Sending cursor "a" and getting "a" back on an unfinished page would ask for the same
        // page forever. Only the cursor just sent is compared, the first page has none to compare,
        // and a finished page has returned above whatever its cursor.
        if (cursor && page.continue_cursor == *cursor) {
            throw Error(
                "Convex workspace pagination did not advance; refusing to "
                "repeat the same page.");
        }
        cursor = std::move(page.continue_cursor);
    }
}

asio::awaitable<std::optional<UserView>> fetch_me(ConvexClient client) {
    FunctionResult outcome =
        co_await call_or(client, ConvexCallKind::query, "users:me", Json::object(), "Convex profile request failed.");
    // A null answer decodes to an empty optional, which callers take as an unknown user; a
    // function error throws instead, so the two are not confused.
    co_return decode_convex_result<std::optional<UserView>>(std::move(outcome), "users:me");
}

asio::awaitable<std::string> ensure_me(ConvexClient client) {
    FunctionResult outcome = co_await call_or(client, ConvexCallKind::action, "users:ensureMe", Json::object(),
                                              "WorkOS account setup failed.");
    co_return decode_convex_result<std::string>(std::move(outcome), "users:ensureMe");
}

asio::awaitable<AccountRecord> record_signed_in_account(ConvexClient client, Paths paths) {
    try {
        // Comes first so that the backend knows the user before their workspaces are listed. The
        // catch covers function errors as well as call failures, since both reach it as
        // exceptions.
        co_await ensure_me(client);
    } catch (...) {
        rethrow_with("Signed in, but the zantrove profile could not be recorded.");
    }
    AccountRecord record;
    record.workspaces = co_await list_my_workspaces(client);
    // session.toml is read and written on the blocking pool: saving waits for session.lock without a limit.
    auto load = [paths] { return load_saved_workspace_id(paths); };
    std::optional<std::string> saved = co_await spawn_blocking(std::move(load));
    if (saved) {
        // A saved id counts only while it is listed. With "w9" saved, a list of just "w1" selects
        // "w1", while "w1" and "w2" select nothing.
        for (const WorkspaceView& workspace : record.workspaces) {
            if (workspace.id == *saved) {
                record.selected_workspace_id = saved;
                break;
            }
        }
    }
    if (!record.selected_workspace_id && record.workspaces.size() == 1) {
        record.selected_workspace_id = record.workspaces.front().id;
    }
    // Saved even when empty, which removes a stale id from session.toml. The job owns copies of
    // its data because it runs on another thread.
    auto save = [paths, selection = record.selected_workspace_id] { save_selected_workspace(paths, selection); };
    co_await spawn_blocking(std::move(save));
    co_return record;
}

asio::awaitable<std::string> convex_create_team(ConvexClient client, std::string name, bool convert_individual) {
    Json args = {{"name", std::move(name)}, {"convertIndividual", convert_individual}};
    FunctionResult outcome = co_await call_convex_function(client, ConvexCallKind::action, "teams:create", args);
    co_return decode_convex_result<std::string>(std::move(outcome), "teams:create");
}

asio::awaitable<std::string> convex_create_workspace(ConvexClient client, std::string team_id, std::string name) {
    Json args = {{"teamId", std::move(team_id)}, {"name", std::move(name)}};
    FunctionResult outcome = co_await call_or(client, ConvexCallKind::action, "workspaces:create", std::move(args),
                                              "Convex workspace creation failed.");
    co_return decode_convex_result<std::string>(std::move(outcome), "workspaces:create");
}

asio::awaitable<std::string> convex_management_token(ConvexClient client, std::string workspace_id) {
    // The workspace id is turned into its team's id first; for a workspace without a team the
    // token action is not called.
    WorkspaceView workspace = co_await get_workspace(client, workspace_id);
    if (!workspace.team_id) throw Error("Personal workspaces have no team membership to manage.");
    Json args = {{"teamId", *workspace.team_id}};
    FunctionResult outcome = co_await call_or(client, ConvexCallKind::action, "teams/management:token", std::move(args),
                                              "WorkOS organization management token failed.");
    co_return decode_convex_result<std::string>(std::move(outcome), "teams/management:token");
}

asio::awaitable<Json> convex_workspace_members(ConvexClient client, std::string workspace_id) {
    WorkspaceView workspace = co_await get_workspace(client, workspace_id);
    if (!workspace.team_id) throw Error("Personal workspaces cannot have additional members.");
    Json team_args = {{"teamId", *workspace.team_id}};
    // Only the second list goes through call_or, so a failed call of teams:listMembers arrives
    // with its own message. Either failure discards the whole answer.
    FunctionResult team_outcome =
        co_await call_convex_function(client, ConvexCallKind::query, "teams:listMembers", team_args);
    std::vector<MemberView> team =
        decode_convex_result<std::vector<MemberView>>(std::move(team_outcome), "teams:listMembers");
    Json workspace_args = {{"workspaceId", workspace_id}};
    FunctionResult workspace_outcome =
        co_await call_or(client, ConvexCallKind::query, "workspaces:listMembers", std::move(workspace_args),
                         "Convex member list request failed.");
    std::vector<MemberView> members =
        decode_convex_result<std::vector<MemberView>>(std::move(workspace_outcome), "workspaces:listMembers");
    Json result = Json::object();
    result["team"] = member_list_json(team);
    result["workspace"] = member_list_json(members);
    co_return result;
}

asio::awaitable<void> convex_set_workspace_members(ConvexClient client, std::string workspace_id,
                                                   std::vector<std::string> user_ids) {
    Json ids = Json::array();
    for (std::string& id : user_ids)
        ids.push_back(std::move(id));
    Json args = {{"workspaceId", std::move(workspace_id)}, {"userIds", std::move(ids)}};
    FunctionResult outcome =
        co_await call_convex_function(client, ConvexCallKind::action, "workspaces:setMembers", args);
    // The value is dropped, but the call is needed: it throws when the function reported an error,
    // which would otherwise pass as success.
    convex_function_value(std::move(outcome), "workspaces:setMembers");
}

asio::awaitable<bool> convex_leave_workspace(ConvexClient client, Paths paths, std::string workspace_id) {
    Json args = {{"workspaceId", workspace_id}};
    FunctionResult outcome = co_await call_or(client, ConvexCallKind::action, "workspaces:leave", std::move(args),
                                              "Convex workspace leave failed.");
    // Must throw on a function error before the selection is touched, so a refused leave keeps the
    // saved workspace.
    convex_function_value(std::move(outcome), "workspaces:leave");
    auto clear = [paths, workspace_id] { return clear_selected_workspace_if(paths, workspace_id); };
    co_return co_await spawn_blocking(std::move(clear));
}

asio::awaitable<std::string> convex_billing_portal_url(ConvexClient client, std::optional<std::string> workspace_id) {
    std::optional<Json> owner;
    if (workspace_id) {
        WorkspaceView workspace = co_await get_workspace(client, *workspace_id);
        if (workspace.team_id) owner = Json{{"kind", "team"}, {"teamId", *workspace.team_id}};
    }
    // There is no owner yet when no workspace was given or when it has no team; both cases bill
    // the signed-in user, whose id has to be fetched.
    if (!owner) {
        std::optional<UserView> me = co_await fetch_me(client);
        if (!me) throw Error("Sign in before opening individual billing.");
        owner = Json{{"kind", "individual"}, {"userId", me->id}};
    }
    Json args = {{"owner", std::move(*owner)}};
    FunctionResult outcome = co_await call_or(client, ConvexCallKind::action, "billing/stripe:manage", std::move(args),
                                              "Convex billing request failed.");
    co_return decode_convex_result<std::string>(std::move(outcome), "billing/stripe:manage");
}

}  // namespace zantrove
