#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/framework/app.hpp"
#include "desktop/src/commands/arguments.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"
#include "desktop/src/commands/command_context.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"

namespace zantrove::desktop {

// `desktop_snapshot`: the dashboard snapshot for the page's agent cursor, in the page's form.
boost::asio::awaitable<Answer> desktop_snapshot(SnapshotArguments args, framework::App& app, DesktopState& state,
                                                ServiceController& controller, const CommandContext& context);

// `restart_daemon`: stops the daemon and brings it in step with the account again, under the controller's
// lifecycle lock; null.
boost::asio::awaitable<Answer> restart_daemon(NoArguments, ServiceController& controller);

}  // namespace zantrove::desktop
