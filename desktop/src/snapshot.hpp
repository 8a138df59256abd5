#pragma once

// The dashboard snapshot: one picture of the whole system, which the page asks for every 3 s. What the backend or
// the daemon cannot give becomes a value of the snapshot (an error text, an empty part, the controller's last known
// status); only local work (the policy file, the setup inspection, the start-at-login entry) fails it.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "apps/service/src/account/views.hpp"
#include "apps/service/src/auth/session_credentials.hpp"
#include "apps/service/src/local_api/activity.hpp"
#include "apps/service/src/local_api/payloads.hpp"
#include "apps/service/src/local_api/response_policy.hpp"
#include "apps/service/src/setup/integration_status.hpp"
#include "desktop/framework/app.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"
#include "desktop/src/update.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

inline constexpr std::string_view kSnapshotTarget = "zantrove_desktop_lib::snapshot";
inline constexpr std::string_view kWorkspaceGone =
    "The selected workspace is no longer available; pick another workspace.";

struct AccountSummary {
    // Whether a WorkOS client identifier is available (with the built-in default it always is).
    bool configured = false;
    std::optional<Profile> user;
    std::optional<std::string> error;

    friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

struct WorkspaceSummary {
    // The user's workspaces were listed by this snapshot.
    bool available = false;
    // `workspaceId` of the session record, as stored.
    std::optional<std::string> selected_id;
    std::optional<WorkspaceView> current;
    std::vector<WorkspaceView> memberships;
    std::optional<std::string> error;
};

struct DaemonSummary {
    // "online", "offline", "starting" or "error".
    std::string_view state;
    std::string detail;
    std::optional<double> last_sync_at;
    std::optional<std::string> last_sync_error;
    bool sign_in_required = false;
    std::optional<RuntimeAvailability> runtimes;  // none when the daemon did not answer
    std::vector<std::string> errors;
    std::optional<ResponsePolicy> effective_policy;
};

struct DesktopSnapshot {
    std::string app_version;
    std::filesystem::path config_path;
    bool autostart = false;
    ResponsePolicy policy;
    AccountSummary account;
    WorkspaceSummary workspace;
    DaemonSummary daemon;
    setup::SetupStatus setup;
    std::vector<AgentView> agents;
    std::optional<std::string> agents_cursor;
    std::vector<PingView> failed_pings;
    std::vector<ActivityEvent> activity;
    UpdateStatus update;
};

// The text of the last agent-load failure that was logged, so that a failure that persists is logged once and a
// recovery once. One for the process (last_agents_error); tests make their own.
class AgentsErrorSlot {
public:
    // Logs "Loading the workspace's agents works again." when a failure was held, and forgets it.
    void loaded();
    // Logs "Could not load the workspace's agents." unless this text is the one held; holds it.
    void failed(const std::exception_ptr& failure, const std::string& text);

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

AgentsErrorSlot& last_agents_error();

// The limits of the daemon's two answers (tests shorten them; the messages name 5 seconds).
struct SnapshotLimits {
    Duration status = std::chrono::seconds(5);
    Duration agents = std::chrono::seconds(5);
};

// What a snapshot reads besides the application and its states. (A constructor keeps it safe to build inside a
// co_await expression.)
struct SnapshotInputs {
    SnapshotInputs(Paths paths, std::string app_version, std::optional<std::string> search_path,
                   SnapshotLimits limits = {}, AgentsErrorSlot& agents_error = last_agents_error())
        : paths(std::move(paths)),
          app_version(std::move(app_version)),
          search_path(std::move(search_path)),
          limits(limits),
          agents_error(&agents_error) {}

    Paths paths;
    std::string app_version;
    // PATH, where the setup looks for the tool and the agents.
    std::optional<std::string> search_path;
    SnapshotLimits limits;
    AgentsErrorSlot* agents_error;
};

// One snapshot for the page's agent cursor. The application gives the start-at-login entry and ActivityState.
// After a completed clean uninstall the private state folder is not made again and the daemon is not asked.
boost::asio::awaitable<DesktopSnapshot> build_snapshot(std::optional<std::string> agent_cursor, framework::App& app,
                                                       DesktopState& state, ServiceController& controller,
                                                       SnapshotInputs inputs);

// With nothing stored: the text of SessionExpired for the recorded `signInError` ("The zantrove sign-in has expired;
// sign in again. WorkOS said: ..."), if any; none while a refresh token is stored. The store's or the record's read
// error otherwise. Blocks.
std::optional<std::string> sign_in_expired_text(const AuthSession& session);

// Never fails: a failure becomes `error` (its whole chain) with no user. Blocks.
AccountSummary load_account_summary(const AuthSession& session);

}  // namespace zantrove::desktop
