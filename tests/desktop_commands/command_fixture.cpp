/*
 * Sets up the surroundings in which the command tests run and offers the steps they share. The
 * constructor hands the application one desktop state, one service controller and one update state
 * and keeps pointers to the same objects, so a test can inspect what a command changed. Commands
 * go through the dispatcher as pending calls: a test either waits for the reply at once or holds
 * the call while it does something else. Effects are read back from the session file, the
 * controller's status, the recorded Convex calls and a log written by a script that takes the
 * browser opener's place.
 */
#include "tests/desktop_commands/command_fixture.hpp"

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "apps/service/src/account/connection.hpp"
#include "apps/service/src/auth/session_update.hpp"
#include "desktop/src/commands/dispatcher.hpp"
#include "packages/platform/src/paths.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::testing {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

Json listed_workspace(const std::string& id, const Json& team_id) {
    return Json{{"id", id},          {"name", "Workspace " + id},
                {"teamId", team_id}, {"memberCount", 2},
                {"admin", true},     {"billing", Json{{"plan", "trial"}, {"granted", false}}}};
}

Json workspace_page(Json workspaces) {
    // isDone is true, so a listing ends with this page and does not ask for the cursor's next one.
    return Json{{"workspaces", std::move(workspaces)}, {"isDone", true}, {"continueCursor", "end"}};
}

CommandsTest::CommandsTest(std::optional<std::string> workos_base_url) {
    AuthSession session = world_.session();
    // The commands and the test's own reads, such as saved_workspace(), must use the same folder.
    session.state_dir = state_folder();
    if (workos_base_url) session.workos.base_url = *workos_base_url;
    // The URL is copied into the closure, which is handed on to the state. Backoffs of 10 to 50 ms
    // keep reconnects from slowing the tests.
    auto connect = [url = convex_.url()](AuthSession account) {
        ConvexClientOptions options;
        options.initial_backoff = 10ms;
        options.max_backoff = 50ms;
        return connect_account(std::move(account), url, std::move(options));
    };
    state_ = std::make_shared<desktop::DesktopState>(std::move(session), connect);
    desktop::ServiceControllerConfig config;
    config.paths = paths();
    config.environment = environment_of({});
    config.daemon_environment = setup().environment;
    config.credentials = world_.store;
    config.shipped_cli_path = double_path();
    config.timings = fast_timings();
    controller_ = std::make_shared<desktop::ServiceController>(std::move(config));
    context_ = std::make_shared<const desktop::CommandContext>(desktop::CommandContext{{}, paths(), {}, {}});
    app_.manage(state_);
    app_.manage(controller_);
    updates_ = std::make_shared<desktop::UpdateState>(desktop::UpdateDaemon{}, system_clock());
    app_.manage(updates_);
    convex_.on("users:me", ConvexReply::of(Json{{"id", "u1"},
                                                {"email", "ada@example.com"},
                                                {"billing", Json{{"plan", "trial"}, {"granted", false}}}}));
    convex_.on("users:ensureMe", ConvexReply::of("ok"));
}

CommandsTest::~CommandsTest() = default;

std::unique_ptr<PendingCall> CommandsTest::start(const std::string& name, const std::string& args) {
    auto pending = std::make_unique<PendingCall>(name, args);
    // A false answer marks the test as failed under the command's name but does not stop it; the
    // call is returned either way.
    EXPECT_TRUE(desktop::invoke_handler(app_, pending->invocation(), context_)) << name;
    return pending;
}

Reply CommandsTest::call(const std::string& name, const std::string& args) {
    return start(name, args)->reply();
}

void CommandsTest::sign_in_ada() {
    world_.store->set("rt_1");
    update_session_file(state_folder(), [](SessionFile& record) {
        record.user = Profile{"user_01DOUBLE", "ada@example.com", std::string("Ada Lovelace")};
    });
    // The clock start is in milliseconds and the token's expiry in seconds, hence the division;
    // the token runs out one hour after the start.
    world_.workos.enqueue("/authenticate", token_reply(access_token_expiring_at(kClockStart / 1000.0 + 3600), "rt_2"));
}

std::optional<std::string> CommandsTest::saved_workspace() const {
    return load_session_file(state_folder()).workspace_id;
}

desktop::ControllerStatus CommandsTest::controller_status() {
    return run_task(app_.runtime(), controller_->status());
}

std::filesystem::path CommandsTest::state_folder() const {
    return paths().state_dir();
}

void CommandsTest::record_browser() {
    const fs::path log = dir_.path() / "opened";
    const fs::path opener =
        shell_tool("xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done");
    // The script's folder comes first on PATH, so its xdg-open is found before an installed one.
    browser_path_.emplace("PATH", (opener.parent_path().string() + ":/usr/bin:/bin").c_str());
}

std::vector<std::string> CommandsTest::opened(std::size_t count) const {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The log is read afresh in each round, and at least once. After the deadline the lines found
    // so far are returned, perhaps fewer than `count`, so callers must compare the result.
    do {
        lines.clear();
        std::ifstream file(dir_.path() / "opened");
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return lines;
}

std::vector<nlohmann::json> CommandsTest::arguments_of(const std::string& function) const {
    static const std::regex trace("[0-9a-f]{32}");
    std::vector<nlohmann::json> arguments;
    for (const ConvexCall& call : convex_.calls_to(function)) {
        // Plain json sorts its keys, so comparisons do not depend on the order in which a command
        // wrote them.
        nlohmann::json args = call.args;
        EXPECT_TRUE(args.contains("trace") && args["trace"].is_string() &&
                    std::regex_match(args["trace"].get<std::string>(), trace))
            << function << ' ' << args.dump();
        args.erase("trace");
        arguments.push_back(std::move(args));
    }
    return arguments;
}

}  // namespace zantrove::testing
