/*
 * Takes over the session and hands the limits and connector to the account slot.
 */
#include "desktop/src/desktop_state.hpp"

namespace zantrove::desktop {

DesktopState::DesktopState(AuthSession session, AccountConnector connect, AccountStepLimits limits)
    : session(std::move(session)), connection(limits, std::move(connect)) {}

}  // namespace zantrove::desktop
