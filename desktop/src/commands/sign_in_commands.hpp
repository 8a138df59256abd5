#pragma once

// The account commands of the sign-in screen and the Workspace tab: starting, polling and cancelling a WorkOS
// device sign-in, and signing out.
//
// Lock order, for every task that takes more than one: DesktopState::poll_lock, then DesktopState::sign_in, then
// the account slot (DesktopState::connection), then the controller's lifecycle lock. sign_in_poll holds the poll
// lock for its whole run and sign_out for its whole run, so a sign-out never interleaves with a completing sign-in.

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/auth/workos.hpp"
#include "desktop/framework/app.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_context.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"

namespace zantrove::desktop {

// Asks WorkOS for a device code, keeps it as the one pending sign-in and answers what the user needs (no device
// code). Failures leave the pending sign-in as it was.
boost::asio::awaitable<Answer> sign_in_start(NoArguments, DesktopState& state);

// Forgets the pending sign-in; never fails.
boost::asio::awaitable<Answer> sign_in_cancel(NoArguments, DesktopState& state);

// One token request for the pending sign-in (none once its deadline has passed); on tokens, the completion: the
// sign-in is stored, the backend connection is opened afresh and the account recorded, and the daemon restarted.
// Answers the status word; a completed sign-in wakes the update watch.
boost::asio::awaitable<Answer> sign_in_poll(NoArguments, framework::App& app, DesktopState& state,
                                            ServiceController& controller, const CommandContext& context);
boost::asio::awaitable<SignInPollStatus> poll_sign_in(DesktopState& state, ServiceController& controller, Paths paths);

// Stops the daemon (the controller then shows "Sign in to start syncing."), drops the backend connection and the
// pending sign-in, and removes the stored sign-in. A failed stop changes nothing else.
boost::asio::awaitable<Answer> sign_out(NoArguments, DesktopState& state, ServiceController& controller);

}  // namespace zantrove::desktop
