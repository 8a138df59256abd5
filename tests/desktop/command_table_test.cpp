// The command table row by row: the bridge's whole vocabulary, how each command runs, its span, its arguments and
// the states it binds.
#include "desktop/src/commands/command_table.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zantrove::desktop {
namespace {

using Kind = ArgumentKind;

// The expected value of each property the test compares, in a form that can be written as a
// literal. The views point at string literals, so they stay valid for the whole run.
struct Row {
    std::string_view name;
    Runs runs;
    SpanTarget span;
    std::vector<ArgumentSpec> arguments;
    std::vector<std::string_view> states;
};

// Order matters at three levels. Row i is compared with entry i of the table, so a new command
// takes the same position in both. Arguments are listed in binding order, since the first one that
// fails is the one reported. The state names are the field names quoted when a state is not
// registered, and they too are compared in order.
const std::vector<Row> kRows = {
    {"desktop_snapshot",
     Runs::task,
     SpanTarget::none,
     {{"agentCursor", Kind::optional_text}},
     {"app", "state", "controller"}},
    {"sign_in_start", Runs::task, SpanTarget::commands, {}, {"state"}},
    {"sign_in_poll", Runs::task, SpanTarget::none, {}, {"app", "state", "controller"}},
    {"sign_in_cancel", Runs::task, SpanTarget::commands, {}, {"state"}},
    {"sign_out", Runs::task, SpanTarget::commands, {}, {"state", "controller"}},
    {"workspace_members", Runs::task, SpanTarget::commands, {{"workspaceId", Kind::text}}, {"state"}},
    {"set_workspace_members",
     Runs::task,
     SpanTarget::commands,
     {{"workspaceId", Kind::text}, {"userIds", Kind::text_list}},
     {"state"}},
    {"management_token", Runs::task, SpanTarget::commands, {{"workspaceId", Kind::text}}, {"state"}},
    {"refresh_memberships", Runs::task, SpanTarget::commands, {}, {"state"}},
    {"leave_workspace", Runs::task, SpanTarget::commands, {{"workspaceId", Kind::text}}, {"state", "controller"}},
    {"create_workspace",
     Runs::task,
     SpanTarget::commands,
     {{"teamId", Kind::text}, {"name", Kind::text}},
     {"state", "controller"}},
    {"create_team",
     Runs::task,
     SpanTarget::commands,
     {{"name", Kind::text}, {"convertIndividual", Kind::boolean}},
     {"state"}},
    {"open_billing", Runs::task, SpanTarget::commands, {{"workspaceId", Kind::optional_text}}, {"state"}},
    {"select_workspace", Runs::task, SpanTarget::commands, {{"workspaceId", Kind::text}}, {"controller"}},
    {"install_integrations", Runs::task, SpanTarget::commands, {{"request", Kind::record}}, {}},
    {"install_cli", Runs::task, SpanTarget::commands, {}, {"app", "controller"}},
    {"quit_after_uninstall", Runs::main_thread, SpanTarget::none, {}, {"app", "state"}},
    {"uninstall_zantrove", Runs::task, SpanTarget::commands, {}, {"app", "state", "controller"}},
    {"set_autostart", Runs::main_thread, SpanTarget::commands, {{"enabled", Kind::boolean}}, {"app"}},
    {"restart_daemon", Runs::task, SpanTarget::commands, {}, {"controller"}},
    {"apply_update", Runs::task, SpanTarget::commands, {}, {"app"}},
    {"open_url", Runs::main_thread, SpanTarget::none, {{"url", Kind::text}}, {}},
    {"export_logs", Runs::task, SpanTarget::logs, {}, {"app"}},
    {"client_log", Runs::task, SpanTarget::none, {{"record", Kind::record}}, {}},
};

TEST(CommandTable, HoldsTheTwentyFourCommandsRowByRow) {
    const auto table = command_table();
    // Fatal, because the loop indexes the table by the row number and a shorter table would be
    // read past its end.
    ASSERT_EQ(table.size(), kRows.size());
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        const Command& command = table[i];
        const Row& row = kRows[i];
        EXPECT_EQ(command.info.name, row.name) << i;
        EXPECT_EQ(command.info.runs, row.runs) << row.name;
        EXPECT_EQ(command.info.span, row.span) << row.name;
        EXPECT_EQ(command.arguments, row.arguments) << row.name;
        EXPECT_EQ(command.states, row.states) << row.name;
        // Compares addresses, not contents. This holds because the table and the lookup share the
        // same storage; if command_table() handed out copies, it would fail on the first row. It
        // also catches a name listed twice: the lookup gives one entry per name, so the row of the
        // other entry would not match.
        EXPECT_EQ(find_command(row.name), &command) << row.name;
    }
}

}  // namespace
}  // namespace zantrove::desktop
