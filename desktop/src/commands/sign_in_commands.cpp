/*
 * Carries a device sign-in from the code request to the restarted daemon, and signs out again.
 * sign_in_start puts a pending sign-in into the shared slot; a poll reads it, makes one token
 * request, settles the slot and, given tokens, completes the sign-in. Polling and signing out hold
 * the poll lock throughout. Starting and cancelling do not take it, so the slot can change while a
 * poll awaits its reply.
 */
#include "desktop/src/commands/sign_in_commands.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "apps/service/src/account/operations.hpp"
#include "apps/service/src/auth/session_completion.hpp"
#include "desktop/src/sign_in.hpp"
#include "desktop/src/update.hpp"
#include "packages/base/src/async_lock.hpp"

namespace zantrove::desktop {

namespace asio = boost::asio;

namespace {

// Whether the outcome ends the pending sign-in: tokens, or WorkOS's final no.
bool ends_sign_in(const PollOutcome& outcome) {
    // With tokens ruled out, the outcome holds a status, which the get below relies on. Statuses
    // other than denied and expired keep the sign-in pending.
    if (std::holds_alternative<Tokens>(outcome)) return true;
    const SignInPollStatus status = std::get<SignInPollStatus>(outcome);
    return status == SignInPollStatus::denied || status == SignInPollStatus::expired;
}

// The sign-in on this machine once WorkOS handed out tokens; runs under the poll lock. A failure leaves what the
// earlier steps did in place.
asio::awaitable<void> complete_device_sign_in(DesktopState& state, ServiceController& controller, Paths paths,
                                              Tokens tokens) {
    co_await persist_sign_in(state.session, std::move(tokens));
    // Emptied after the tokens are stored, so the account step below connects afresh under the new
    // sign-in instead of reusing an earlier connection.
    co_await state.clear_connection();
    auto record = [paths = std::move(paths)](const ConvexClient& client) {
        return record_signed_in_account(client, paths);
    };
    co_await state.with_account(record);
    co_await controller.restart();
}

}  // namespace

asio::awaitable<Answer> sign_in_start(NoArguments, DesktopState& state) {
    DeviceResponse response = co_await start_device_authorization(state.session.client_id, state.session.workos);
    // The lifetime counts from the reply's arrival.
    DeviceSignIn sign_in = make_device_sign_in(std::move(response), state.session.clock->unix_millis());
    // Built before the sign-in is moved into the slot on the next line.
    Answer answer = device_sign_in_json(sign_in);
    co_await store_pending_sign_in(state.sign_in, std::move(sign_in));
    co_return answer;
}

asio::awaitable<Answer> sign_in_cancel(NoArguments, DesktopState& state) {
    co_await clear_pending_sign_in(state.sign_in);
    co_return nullptr;
}

asio::awaitable<SignInPollStatus> poll_sign_in(DesktopState& state, ServiceController& controller, Paths paths) {
    AsyncMutex::Guard poll = co_await state.poll_lock.lock();
    const std::optional<PendingSignIn> pending =
        co_await pending_sign_in_to_poll(state.sign_in, state.session.clock->unix_millis());
    if (!pending) co_return SignInPollStatus::expired;

    std::optional<PollOutcome> outcome;
    // A coroutine cannot await inside a catch handler, so the exception is kept here and the slot
    // is settled after the try block.
    std::exception_ptr failure;
    try {
        outcome.emplace(
            co_await poll_device_token(state.session.client_id, pending->device_code, state.session.workos));
    } catch (...) {
        failure = std::current_exception();
    }
    // A sign-in cancelled or replaced during the request: its reply, whatever it is, is dropped.
    const bool finished = outcome && ends_sign_in(*outcome);
    // The device code tells whether the slot still holds the sign-in that was polled. This comes
    // before the rethrow, so a failed request for a sign-in that is gone answers denied, not the
    // error.
    if (!co_await settle_pending_sign_in(state.sign_in, pending->device_code, finished))
        co_return SignInPollStatus::denied;
    if (failure) std::rethrow_exception(failure);
    // Without a failure the outcome has been filled, so it can be dereferenced here.
    if (const auto* status = std::get_if<SignInPollStatus>(&*outcome)) co_return *status;

    co_await complete_device_sign_in(state, controller, std::move(paths), std::get<Tokens>(std::move(*outcome)));
    co_return SignInPollStatus::complete;
}

asio::awaitable<Answer> sign_in_poll(NoArguments, framework::App& app, DesktopState& state,
                                     ServiceController& controller, const CommandContext& context) {
    const SignInPollStatus status = co_await poll_sign_in(state, controller, context.paths);
    // A completed sign-in: the update watch checks at once.
    if (status == SignInPollStatus::complete) app.state<UpdateState>().wake.notify_one();
    co_return sign_in_poll_status_json(status);
}

asio::awaitable<Answer> sign_out(NoArguments, DesktopState& state, ServiceController& controller) {
    AsyncMutex::Guard poll = co_await state.poll_lock.lock();
    co_await controller.stop(std::string(kSignInToSyncText));
    co_await state.clear_connection();
    co_await clear_pending_sign_in(state.sign_in);
    // Comes last: if an earlier step throws, the stored sign-in is still there.
    co_await persist_sign_out(state.session);
    co_return nullptr;
}

}  // namespace zantrove::desktop
