#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"

namespace zantrove::desktop {

// `client_log`: writes the page's record into the desktop's log (on the blocking pool) and answers null for every
// record that binds; it never fails.
boost::asio::awaitable<Answer> client_log_command(ClientLogArguments args);

}  // namespace zantrove::desktop
