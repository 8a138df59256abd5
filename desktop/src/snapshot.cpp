/*
 * Gathers the dashboard's picture in one coroutine, source after source. Blocking reads of files
 * and the credential store go through spawn_blocking; the stored account then decides whether
 * workspaces are listed, and the daemon's status decides whether agents are. Failures of the
 * account, the workspaces and the daemon are turned into texts inside the snapshot, while those of
 * the policy and the setup inspection leave build_snapshot as exceptions. AgentsErrorSlot is
 * shared between snapshots, so that repeated polling does not repeat the same log record.
 */
#include "desktop/src/snapshot.hpp"

#include <exception>
#include <utility>

#include "apps/service/src/account/operations.hpp"
#include "apps/service/src/auth/workos.hpp"
#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/local_api/daemon_process.hpp"
#include "apps/service/src/setup/response_policy_file.hpp"
#include "desktop/src/activity.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

namespace {

constexpr std::string_view kAgentsTimedOut = "Loading the workspace's agents timed out after 5 seconds.";
constexpr std::string_view kStartingDetail = "Starting the daemon and waiting for its private endpoint.";
constexpr std::string_view kOnlineDetail = "Connected to the per-user supervisor.";

// The account summary and the stored workspace choice from one reading of the credential store and session.toml.
struct StoredAccount {
    AccountSummary summary;
    std::optional<std::string> workspace_id;
};

// Sets `configured` before the try block, so it survives a failed read. The result never carries
// both a user and an error: the signed-in path sets no error, and the other two paths leave the
// user empty.
StoredAccount load_stored_account(const AuthSession& session) {
    StoredAccount stored;
    stored.summary.configured = !session.client_id.empty();
    try {
        const bool signed_in = has_stored_credential(session);
        SessionFile record = load_session_file(session.state_dir);
        // Without a stored credential the record's user and workspace are ignored, even if the
        // file still names them; only its sign-in error is used.
        if (!signed_in) {
            if (record.sign_in_error) stored.summary.error = SessionExpired(*record.sign_in_error).message();
            return stored;
        }
        stored.summary.user = std::move(record.user);
        stored.workspace_id = std::move(record.workspace_id);
    } catch (const std::exception& error) {
        stored.summary.user.reset();
        stored.summary.error = render_chain(error);
    }
    return stored;
}

// The user's workspaces through the account step, and the stored choice among them.
asio::awaitable<WorkspaceSummary> load_workspaces(DesktopState& state, std::optional<std::string> selected_id) {
    WorkspaceSummary workspace;
    workspace.selected_id = std::move(selected_id);
    try {
        workspace.memberships = co_await state.with_account(list_my_workspaces);
    } catch (const std::exception& error) {
        workspace.error = render_chain(error);
        co_return workspace;
    }
    // Set before the lookup, because a missing choice is not a failed listing. With "w3" selected
    // and only "w1" and "w2" listed, the result is available, has both memberships and no current
    // workspace, and carries kWorkspaceGone as its error.
    workspace.available = true;
    if (!workspace.selected_id) co_return workspace;
    for (const WorkspaceView& listed : workspace.memberships) {
        if (listed.id == *workspace.selected_id) {
            workspace.current = listed;
            co_return workspace;
        }
    }
    workspace.error = std::string(kWorkspaceGone);
    co_return workspace;
}

// The daemon's condition from the controller's last known status, when the daemon did not answer.
DaemonSummary offline_daemon(const ControllerStatus& status, const std::exception_ptr& no_answer) {
    DaemonSummary daemon;
    switch (status.kind) {
        case ControllerStatus::Kind::Message:
            daemon.state = "offline";
            daemon.detail = status.text;
            break;
        case ControllerStatus::Kind::Starting:
            daemon.state = "starting";
            daemon.detail = std::string(kStartingDetail);
            break;
        // The controller regards the daemon as running although no status was obtained, so the
        // page shows it as offline with the probe's error instead of the controller's text.
        case ControllerStatus::Kind::Running:
            daemon.state = "offline";
            daemon.detail = "Local daemon probe failed: " + render_chain(no_answer);
            break;
        case ControllerStatus::Kind::Error:
            daemon.state = "error";
            daemon.detail = status.text;
            break;
    }
    return daemon;
}

// The failed pings leave through the second parameter because they belong to the snapshot itself,
// not to its daemon part. An error in reading them becomes the first entry of `errors`;
// build_snapshot may add the agents' error after it.
DaemonSummary online_daemon(DaemonStatus status, std::vector<PingView>& failed_pings) {
    DaemonSummary daemon;
    daemon.state = "online";
    daemon.detail = std::string(kOnlineDetail);
    daemon.last_sync_at = status.last_sync_at;
    daemon.last_sync_error = std::move(status.last_sync_error);
    daemon.sign_in_required = status.sign_in_required;
    daemon.runtimes = std::move(status.runtimes);
    daemon.effective_policy = status.effective_policy;
    if (status.failed_pings_error) daemon.errors.push_back(std::move(*status.failed_pings_error));
    failed_pings = std::move(status.failed_pings);
    return daemon;
}

}  // namespace

void AgentsErrorSlot::loaded() {
    std::lock_guard lock(mutex_);
    // With no failure held this returns silently, so ordinary successful polls log nothing.
    if (!text_) return;
    text_.reset();
    log::info(kSnapshotTarget, "Loading the workspace's agents works again.");
}

void AgentsErrorSlot::failed(const std::exception_ptr& failure, const std::string& text) {
    std::lock_guard lock(mutex_);
    // An empty optional equals no text, so the first failure is logged. Failures "a", "a", "b"
    // give two records; after loaded() has cleared the slot, "b" would be logged again.
    if (text_ == text) return;
    log::warn(kSnapshotTarget, "Could not load the workspace's agents.", {{"error", failure}});
    text_ = text;
}

AgentsErrorSlot& last_agents_error() {
    static AgentsErrorSlot slot;
    return slot;
}

std::optional<std::string> sign_in_expired_text(const AuthSession& session) {
    // While a credential is stored the session file is not opened. Exceptions from either read
    // pass to the caller, unlike in load_stored_account, which turns them into text.
    if (session.store->get()) return std::nullopt;
    SessionFile record = load_session_file(session.state_dir);
    if (!record.sign_in_error) return std::nullopt;
    return SessionExpired(*record.sign_in_error).message();
}

AccountSummary load_account_summary(const AuthSession& session) {
    return load_stored_account(session).summary;
}

asio::awaitable<DesktopSnapshot> build_snapshot(std::optional<std::string> agent_cursor, framework::App& app,
                                                DesktopState& state, ServiceController& controller,
                                                SnapshotInputs inputs) {
    DesktopSnapshot snapshot;
    // After a clean uninstall the page goes on polling; nothing of ours may appear on disk again.
    const bool uninstalled = state.uninstall_completed.load();

    // The references captured here stay valid because the coroutine awaits the job before it goes
    // on, and `inputs` lives in the coroutine's frame.
    auto read_local = [&inputs, &state, uninstalled] {
        // After an uninstall the path is only joined from its parts and policy_file_path is not
        // called, so that the state folder is not made again.
        const std::filesystem::path path =
            uninstalled ? inputs.paths.state() / setup::kPolicyFileName : setup::policy_file_path(inputs.paths);
        std::pair<std::filesystem::path, ResponsePolicy> policy{path, setup::current_response_policy(path)};
        return std::pair{std::move(policy), load_stored_account(state.session)};
    };
    auto [policy, stored] = co_await spawn_blocking(std::move(read_local));
    snapshot.config_path = std::move(policy.first);
    snapshot.policy = policy.second;
    snapshot.account = std::move(stored.summary);

    // Without a user the workspace part keeps its defaults: not available, no selection and no
    // error.
    if (snapshot.account.user) {
        snapshot.workspace = co_await load_workspaces(state, std::move(stored.workspace_id));
    }

    const DaemonSetup daemon(inputs.paths, {});
    std::optional<DaemonStatus> status;
    std::exception_ptr no_answer;
    // After an uninstall `status` stays empty without a probe, so the branch below falls back to
    // the controller's status.
    if (!uninstalled) {
        try {
            status = co_await daemon_status(daemon, inputs.limits.status);
        } catch (...) {
            // C++ allows no co_await inside a catch block, so the exception is kept until the
            // controller's status can be awaited below.
            no_answer = std::current_exception();
        }
    }
    if (status) {
        snapshot.daemon = online_daemon(std::move(*status), snapshot.failed_pings);
        // Agents are requested only from a daemon that has just answered, under a time limit of
        // their own. If this fails, the daemon still counts as online: the agent list stays empty
        // and the reason joins the daemon's errors.
        try {
            AgentPage page = co_await list_agents(daemon, std::move(agent_cursor), inputs.limits.agents,
                                                  std::string(kAgentsTimedOut));
            snapshot.agents = std::move(page.agents);
            snapshot.agents_cursor = std::move(page.cursor);
            inputs.agents_error->loaded();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            const std::string text = render_chain(failure);
            inputs.agents_error->failed(failure, text);
            snapshot.daemon.errors.push_back("Could not load the workspace's agents: " + text);
        }
    } else {
        snapshot.daemon = offline_daemon(co_await controller.status(), no_answer);
    }
    snapshot.update = co_await current_update_status(app);

    // Copies the paths and the search path, so the job on the other thread does not depend on
    // `inputs`.
    auto inspect = [paths = inputs.paths, search_path = inputs.search_path] {
        return setup::setup_status(paths, search_path);
    };
    snapshot.setup = co_await spawn_blocking(std::move(inspect));
    // Must follow the assignment of `snapshot.setup`, which would otherwise overwrite the merged
    // result. Without runtimes from the daemon, the inspection stands as it is.
    if (snapshot.daemon.runtimes) {
        setup::merge_running_agents(snapshot.setup, snapshot.daemon.runtimes->codex, snapshot.daemon.runtimes->claude);
    }
    snapshot.app_version = inputs.app_version;
    snapshot.autostart = app.autostart().is_enabled();
    snapshot.activity = app.state<ActivityState>().snapshot();
    co_return snapshot;
}

}  // namespace zantrove::desktop
