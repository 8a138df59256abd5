#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/src/commands/command_error.hpp"
#include "desktop/src/desktop_state.hpp"

namespace zantrove::desktop {

// After a failed sign_in_poll: the page may poll again exactly while a device sign-in is still pending.
boost::asio::awaitable<void> mark_retryable_while_pending(CommandError& error, DesktopState& state);

}  // namespace zantrove::desktop
