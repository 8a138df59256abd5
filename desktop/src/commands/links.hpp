#pragma once

// The commands that act on the desktop outside the application: the start-at-login entry and opening a web address
// in the user's browser. Both run at once on the main thread and never wait for another program.

#include "desktop/framework/app.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"

namespace zantrove::desktop {

Answer set_autostart(SetAutostartArguments args, framework::App& app);
Answer open_url(OpenUrlArguments args);

}  // namespace zantrove::desktop
