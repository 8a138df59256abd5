// The management token is a credential: it reaches the page and nothing the run writes to its log folder, with
// every target logging at its most verbose. A program of its own, since the logging set-up happens once per process.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/logging.hpp"
#include "tests/desktop_commands/command_fixture.hpp"
#include "tests/support/environment.hpp"

namespace zantrove::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The text of every file under the folder.
std::string all_text(const fs::path& folder) {
    std::string text;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

using ManagementTokenLogTest = CommandsTest;

TEST_F(ManagementTokenLogTest, TheTokenReachesThePageAndNoLogFile) {
    const EnvLookup environment = environment_of({{"ZANTROVE_LOG", "trace"}, {"ZANTROVE_DAEMON_DETACHED", "1"}});
    init_logging(ProcessKind::desktop(true), load_settings(environment), paths(), environment);
    const std::string token = "mgmt_7f3a9c1e5b2d4f60";
    sign_in_ada();
    convex_.on("workspaces:get", ConvexReply::of(listed_workspace("ws_1", "team_1")));
    convex_.on("teams/management:token", ConvexReply::of(token));

    EXPECT_EQ(call("management_token", R"({"workspaceId":"ws_1"})").json(), token);
    EXPECT_EQ(call("management_token", R"({"workspaceId":"ws_1"})").json(), token);
    // A failing call in the same run, so that the log has records of the token's own function.
    convex_.on("teams/management:token", ConvexReply::error("Not an administrator."));
    EXPECT_TRUE(call("management_token", R"({"workspaceId":"ws_1"})").rejected);

    const std::string logged = all_text(logs_dir());
    // The run was logged (the failure, the function's failure record) ...
    EXPECT_NE(logged.find("A dashboard command failed."), std::string::npos);
    EXPECT_NE(logged.find("convex:teams/management:token"), std::string::npos);
    // ... and the token nowhere.
    EXPECT_EQ(logged.find(token), std::string::npos);
}

}  // namespace
}  // namespace zantrove::testing
