#pragma once

// What the tests of the account commands share: the commands as the page calls them through the dispatcher, on an
// application without a display, with a private home, the real Secret Service, the WorkOS and Convex doubles and
// the daemon double as the tool the controller starts.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/commands/command_context.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"
#include "desktop/src/update.hpp"
#include "tests/auth/account_fixture.hpp"
#include "tests/daemon_process/daemon_fixture.hpp"
#include "tests/desktop/command_calls.hpp"
#include "tests/doubles/convex/convex_double.hpp"
#include "tests/support/headless_app.hpp"

namespace zantrove::testing {

// A workspace as workspaces:listMine lists it.
nlohmann::ordered_json listed_workspace(const std::string& id, const nlohmann::ordered_json& team_id = nullptr);
// One finished page of workspaces:listMine.
nlohmann::ordered_json workspace_page(nlohmann::ordered_json workspaces);

class CommandsTest : public DaemonFixture {
protected:
    // WorkOS at the double, or at the given base URL.
    explicit CommandsTest(std::optional<std::string> workos_base_url = std::nullopt);
    ~CommandsTest() override;

    // Calls the command as the page does and waits for its answer.
    Reply call(const std::string& name, const std::string& args = "{}");
    // Starts the call; the caller waits for its reply.
    std::unique_ptr<PendingCall> start(const std::string& name, const std::string& args = "{}");

    // A stored refresh token and a saved profile of Ada, and WorkOS's next refresh answered.
    void sign_in_ada();
    // The saved workspace choice.
    std::optional<std::string> saved_workspace() const;
    desktop::ControllerStatus controller_status();

    std::filesystem::path state_folder() const;

    // From here on the browser opener on PATH is a script that records each address it is handed, one per line.
    void record_browser();
    // The addresses recorded so far, once there are `count` of them (at most 10 s); the opener is not waited for.
    std::vector<std::string> opened(std::size_t count) const;
    // The argument objects of the calls of the function, in order, without the `trace` that each must carry (a
    // command's trace: 32 lower-case hexadecimal digits; commands have one while INFO records are captured).
    std::vector<nlohmann::json> arguments_of(const std::string& function) const;

    AccountWorld world_;
    ConvexDouble convex_;
    HeadlessApp app_;
    std::shared_ptr<desktop::DesktopState> state_;
    std::shared_ptr<desktop::ServiceController> controller_;
    std::shared_ptr<desktop::UpdateState> updates_;
    std::shared_ptr<const desktop::CommandContext> context_;
    std::optional<ScopedEnv> browser_path_;
};

}  // namespace zantrove::testing
