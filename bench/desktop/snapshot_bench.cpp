// One dashboard snapshot as the page asks for it every 3 s, for a signed-in account with a stored workspace and an
// answering daemon: the daemon double, the WorkOS and Convex doubles and the real Secret Service (run it under
// scripts/test-session). The account connection and the access token are warm, as they are after the first poll.
// The time reported is the process's CPU time per snapshot less the Convex double's: the backend's work is done on
// another machine, as the daemon's is in a process of its own (the WorkOS double is not asked while the access token
// is warm). Divided by 3 s it is the dashboard's idle cost.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "apps/service/src/account/connection.hpp"
#include "apps/service/src/auth/session_update.hpp"
#include "apps/service/src/local_api/daemon_process.hpp"
#include "desktop/src/activity.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"
#include "desktop/src/snapshot.hpp"
#include "desktop/src/snapshot_json.hpp"
#include "desktop/src/update.hpp"
#include "packages/platform/src/login_item.hpp"
#include "tests/auth/account_fixture.hpp"
#include "tests/doubles/convex/convex_double.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace zantrove;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct World {
    World() {
        fs::create_directories(home.path() / "run");
        paths = Paths::resolve([this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home.path().string();
            if (name == "XDG_RUNTIME_DIR") return (home.path() / "run").string();
            return std::nullopt;
        });
        AuthSession session = account.session();
        session.state_dir = paths.state_dir();
        account.store->set("rt_1");
        update_session_file(session.state_dir, [](SessionFile& record) {
            record.user = Profile{"user_01DOUBLE", "ada@example.com", std::string("Ada Lovelace")};
            record.workspace_id = "ws_1";
        });
        account.workos.enqueue(
            "/authenticate",
            testing::token_reply(testing::access_token_expiring_at(testing::kClockStart / 1000.0 + 3600), "rt_2"));
        convex.on("users:me", testing::ConvexReply::of(Json{{"id", "u1"},
                                                            {"email", "ada@example.com"},
                                                            {"billing", Json{{"plan", "trial"}, {"granted", false}}}}));
        Json workspace{{"id", "ws_1"},      {"name", "Workspace"},
                       {"teamId", nullptr}, {"memberCount", 2},
                       {"admin", true},     {"billing", Json{{"plan", "trial"}, {"granted", false}}}};
        convex.on("workspaces:listMine",
                  testing::ConvexReply::of(
                      Json{{"workspaces", Json::array({workspace})}, {"isDone", true}, {"continueCursor", "end"}}));
        auto connect = [url = convex.url()](AuthSession account_session) {
            return connect_account(std::move(account_session), url, ConvexClientOptions{});
        };
        state = std::make_shared<desktop::DesktopState>(std::move(session), connect);
        desktop::ServiceControllerConfig config;
        config.credentials = account.store;
        config.shipped_cli_path = ZANTROVE_DAEMON_DOUBLE;
        config.paths = paths;
        controller = std::make_shared<desktop::ServiceController>(std::move(config));
        app.manage(state);
        app.manage(controller);
        app.manage(std::make_shared<desktop::ActivityState>());
        app.manage(std::make_shared<desktop::UpdateState>(desktop::UpdateDaemon{}, system_clock()));
        app.use_autostart(LoginItem(paths, "dev.zantrove.desktop", "zantrove", "/opt/zantrove/zantrove", {}));
        testing::run_task(app.runtime(),
                          start_daemon(DaemonSetup(paths, daemon_environment()), ZANTROVE_DAEMON_DOUBLE));
    }
    ~World() {
        try {
            testing::run_task(app.runtime(), stop_daemon(DaemonSetup(paths, {})));
        } catch (...) {
        }
    }

    std::vector<std::string> daemon_environment() const {
        return {"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
                "PATH=/usr/bin:/bin"};
    }

    Json poll() {
        desktop::SnapshotInputs inputs(paths, "0.14.0", std::string("/usr/bin:/bin"));
        return desktop::desktop_snapshot_json(testing::run_task(
            app.runtime(), desktop::build_snapshot(std::nullopt, app, *state, *controller, std::move(inputs))));
    }

    testing::TempDir home;
    Paths paths;
    testing::AccountWorld account;
    testing::ConvexDouble convex;
    testing::HeadlessApp app;
    std::shared_ptr<desktop::DesktopState> state;
    std::shared_ptr<desktop::ServiceController> controller;
};

double cpu_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_DesktopSnapshot(benchmark::State& state) {
    World world;
    const Json first = world.poll();
    if (first["workspace"]["available"] != true || first["daemon"]["state"] != "online") {
        state.SkipWithError(
            ("not a signed-in, answering world: " + first["workspace"].dump() + first["daemon"].dump()).c_str());
        return;
    }
    const clockid_t backend = world.convex.cpu_clock();
    for (auto _ : state) {
        const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double backend_before = cpu_seconds(backend);
        benchmark::DoNotOptimize(world.poll());
        const double backend_spent = cpu_seconds(backend) - backend_before;
        state.SetIterationTime(cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before - backend_spent);
    }
}
BENCHMARK(BM_DesktopSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
