#pragma once

// The commands that act on the desktop outside the application: the start-at-login entry and opening a web address
// in the user's browser. Both run at once on the main thread and never wait for another program.

#include <string_view>

#include "desktop/framework/app.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"

namespace zantrove::desktop {

// Opens an https address in the user's browser; anything else fails with "Refusing to open {address}: only https
// addresses are allowed." and is never handed to the browser. Every address the shell opens goes through here.
void open_https_address(std::string_view address);

Answer set_autostart(SetAutostartArguments args, framework::App& app);
Answer open_url(OpenUrlArguments args);

}  // namespace zantrove::desktop
