/*
 * Builds the fixed list that ties each command name to its body, and finds commands in it by name.
 * An entry is made by task_command or inline_command from the name, a span target and the
 * function; the dispatcher then calls run on the entry that find_command returns. The list is
 * built on first use and stays unchanged afterwards, so pointers into it remain valid until static
 * objects are destroyed at exit.
 */
#include "desktop/src/commands/command_table.hpp"

#include <vector>

#include "desktop/src/commands/apply_update.hpp"
#include "desktop/src/commands/command_arguments.hpp"
#include "desktop/src/commands/daemon_commands.hpp"
#include "desktop/src/commands/install_cli.hpp"
#include "desktop/src/commands/install_integrations.hpp"
#include "desktop/src/commands/links.hpp"
#include "desktop/src/commands/membership_commands.hpp"
#include "desktop/src/commands/quit_after_uninstall.hpp"
#include "desktop/src/commands/sign_in_commands.hpp"
#include "desktop/src/commands/sign_in_poll_error.hpp"
#include "desktop/src/commands/team_commands.hpp"
#include "desktop/src/commands/workspace_commands.hpp"
#include "desktop/src/logs.hpp"
#include "desktop/src/uninstall.hpp"

namespace zantrove::desktop {

namespace {

using App = framework::App&;
using State = DesktopState&;
using Controller = ServiceController&;

// The order of the calls is the order that command_table() shows. Names must stay unique:
// find_command returns the first match, so a second entry under the same name could not be reached
// through it.
std::vector<Command> make_table() {
    std::vector<Command> table;
    table.push_back(task_command("desktop_snapshot", SpanTarget::none, desktop_snapshot));
    table.push_back(task_command("sign_in_start", SpanTarget::commands, sign_in_start));
    // The only entry with a fourth argument. A CommandError starts with retryable false, so a
    // command whose failure the page may repeat has to arrange for that itself.
    table.push_back(task_command("sign_in_poll", SpanTarget::none, sign_in_poll, mark_retryable_while_pending));
    table.push_back(task_command("sign_in_cancel", SpanTarget::commands, sign_in_cancel));
    table.push_back(task_command("sign_out", SpanTarget::commands, sign_out));
    table.push_back(task_command("workspace_members", SpanTarget::commands, workspace_members));
    table.push_back(task_command("set_workspace_members", SpanTarget::commands, set_workspace_members));
    table.push_back(task_command("management_token", SpanTarget::commands, management_token));
    table.push_back(task_command("refresh_memberships", SpanTarget::commands, refresh_memberships));
    table.push_back(task_command("leave_workspace", SpanTarget::commands, leave_workspace));
    table.push_back(task_command("create_workspace", SpanTarget::commands, create_workspace));
    table.push_back(task_command("create_team", SpanTarget::commands, create_team));
    table.push_back(task_command("open_billing", SpanTarget::commands, open_billing));
    table.push_back(task_command("select_workspace", SpanTarget::commands, select_workspace));
    table.push_back(task_command("install_integrations", SpanTarget::commands, install_integrations));
    table.push_back(task_command("install_cli", SpanTarget::commands, install_cli));
    table.push_back(inline_command("quit_after_uninstall", SpanTarget::none, quit_after_uninstall));
    table.push_back(task_command("uninstall_zantrove", SpanTarget::commands, uninstall_zantrove));
    // set_autostart returns a plain Answer, not an awaitable, and is therefore registered with
    // inline_command; open_url below is the same.
    table.push_back(inline_command("set_autostart", SpanTarget::commands, set_autostart));
    table.push_back(task_command("restart_daemon", SpanTarget::commands, restart_daemon));
    table.push_back(task_command("apply_update", SpanTarget::commands, apply_update));
    table.push_back(inline_command("open_url", SpanTarget::none, open_url));
    table.push_back(task_command("export_logs", SpanTarget::logs, export_logs));
    table.push_back(task_command("client_log", SpanTarget::none, client_log_command));
    return table;
}

}  // namespace

std::span<const Command> command_table() {
    // A function-local static is initialised once, even when several threads make the first call
    // together. The returned span points into this vector, which is why it must outlive the call.
    static const std::vector<Command> table = make_table();
    return table;
}

const Command* find_command(std::string_view name) {
    // The loop variable has to be a reference, because the address of the table's own element is
    // returned; a copy would leave the caller with a dangling pointer.
    for (const Command& command : command_table()) {
        if (command.info.name == name) return &command;
    }
    // An unknown name, the empty one included, ends here, and invoke_handler turns the null into
    // false.
    return nullptr;
}

}  // namespace zantrove::desktop
