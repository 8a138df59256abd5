#pragma once

// The device sign-in between `sign_in_start` and the end of `sign_in_poll`: the record that the start returns, the
// desktop state's slot that holds the one pending sign-in, and the slot steps that the poll takes around its
// request to WorkOS. The slot's lock is held only for one step at a time, never across a request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "apps/service/src/auth/workos.hpp"
#include "packages/base/src/async_lock.hpp"

namespace zantrove::desktop {

// One device sign-in as started.
struct DeviceSignIn {
    std::string device_code;  // never sent to the front end
    std::string user_code;
    std::string verification_uri;
    std::string verification_uri_complete;
    double expires_at = 0;       // Unix milliseconds
    std::uint64_t interval = 1;  // seconds, at least 1

    friend bool operator==(const DeviceSignIn&, const DeviceSignIn&) = default;
};

// What the slot holds: the record the last successful start returned.
using PendingSignIn = DeviceSignIn;

// `now` is the Unix time in milliseconds once the response was decoded. expires_at = now + expires_in * 1000, with
// expires_in capped at 4,294,967,295 s; an interval of 0 becomes 1.
DeviceSignIn make_device_sign_in(DeviceResponse response, double now);

// {"userCode","verificationUri","verificationUriComplete","expiresAt","interval"}, in this order; no device code.
nlohmann::ordered_json device_sign_in_json(const DeviceSignIn& sign_in);

// "pending", "slowdown", "complete", "denied" or "expired".
std::string_view sign_in_poll_status_name(SignInPollStatus status);
nlohmann::ordered_json sign_in_poll_status_json(SignInPollStatus status);

// DesktopState::sign_in: at most one pending sign-in, empty at first.
class SignInSlot {
public:
    SignInSlot() = default;
    SignInSlot(const SignInSlot&) = delete;
    SignInSlot& operator=(const SignInSlot&) = delete;

    friend boost::asio::awaitable<void> store_pending_sign_in(SignInSlot& slot, DeviceSignIn sign_in);
    friend boost::asio::awaitable<void> clear_pending_sign_in(SignInSlot& slot);
    friend boost::asio::awaitable<std::optional<PendingSignIn>> read_pending_sign_in(SignInSlot& slot);
    friend boost::asio::awaitable<std::optional<PendingSignIn>> pending_sign_in_to_poll(SignInSlot& slot, double now);
    friend boost::asio::awaitable<bool> settle_pending_sign_in(SignInSlot& slot, std::string_view device_code,
                                                               bool finished);

private:
    AsyncMutex mutex_;
    std::optional<PendingSignIn> pending_;
};

// Replaces what the slot holds (a previous pending sign-in is dropped).
boost::asio::awaitable<void> store_pending_sign_in(SignInSlot& slot, DeviceSignIn sign_in);
// Empties the slot; cannot fail.
boost::asio::awaitable<void> clear_pending_sign_in(SignInSlot& slot);
// A copy of what the slot holds.
boost::asio::awaitable<std::optional<PendingSignIn>> read_pending_sign_in(SignInSlot& slot);

// The poll's first step. Fails with "No sign-in is in progress." when the slot is empty. A sign-in whose expiry is
// not later than `now` is removed and none returned (the poll answers "expired" without asking WorkOS); otherwise a
// copy to redeem, the slot unchanged.
boost::asio::awaitable<std::optional<PendingSignIn>> pending_sign_in_to_poll(SignInSlot& slot, double now);

// The poll's step after WorkOS answered: whether the slot still holds the device code that was sent (compared byte
// for byte). When it does and `finished` (tokens, denied or expired), the slot is emptied. When it does not, the
// sign-in was replaced or cancelled meanwhile: the slot is left alone and the poll answers "denied".
boost::asio::awaitable<bool> settle_pending_sign_in(SignInSlot& slot, std::string_view device_code, bool finished);

}  // namespace zantrove::desktop
