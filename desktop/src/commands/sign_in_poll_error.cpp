/*
 * Sets an error's retry flag from whether the sign-in slot holds a pending sign-in.
 */
#include "desktop/src/commands/sign_in_poll_error.hpp"

namespace zantrove::desktop {

boost::asio::awaitable<void> mark_retryable_while_pending(CommandError& error, DesktopState& state) {
    error.retryable = (co_await read_pending_sign_in(state.sign_in)).has_value();
}

}  // namespace zantrove::desktop
