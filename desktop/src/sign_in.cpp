/*
 * Turns the answer to a device sign-in request into a record, and guards the one slot where that
 * record waits. A start stores the record. A poll first takes a copy through
 * pending_sign_in_to_poll, makes its request without the lock, then reports back through
 * settle_pending_sign_in. The device code ties these two steps together, since the slot may have
 * been refilled or emptied between them.
 */
#include "desktop/src/sign_in.hpp"

#include <algorithm>
#include <utility>

#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

namespace {

constexpr std::uint64_t kMaxExpiresInSeconds = 4'294'967'295;

}  // namespace

DeviceSignIn make_device_sign_in(DeviceResponse response, double now) {
    // The cap comes before the conversion, so the product stays below about 4.3e12 ms, which a
    // double holds exactly. With now = 1,000,000 and expires_in = 900 the expiry is 1,900,000.
    std::uint64_t expires_in = std::min(response.expires_in, kMaxExpiresInSeconds);
    return DeviceSignIn{std::move(response.device_code),
                        std::move(response.user_code),
                        std::move(response.verification_uri),
                        std::move(response.verification_uri_complete),
                        now + static_cast<double>(expires_in) * 1000.0,
                        response.interval == 0 ? 1 : response.interval};
}

nlohmann::ordered_json device_sign_in_json(const DeviceSignIn& sign_in) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["userCode"] = sign_in.user_code;
    out["verificationUri"] = sign_in.verification_uri;
    out["verificationUriComplete"] = sign_in.verification_uri_complete;
    out["expiresAt"] = sign_in.expires_at;
    out["interval"] = sign_in.interval;
    return out;
}

std::string_view sign_in_poll_status_name(SignInPollStatus status) {
    switch (status) {
        case SignInPollStatus::pending:
            return "pending";
        case SignInPollStatus::slowdown:
            return "slowdown";
        case SignInPollStatus::complete:
            return "complete";
        case SignInPollStatus::denied:
            return "denied";
        case SignInPollStatus::expired:
            return "expired";
    }
    // Reached only by a value that no case above names.
    return "";
}

nlohmann::ordered_json sign_in_poll_status_json(SignInPollStatus status) {
    return std::string(sign_in_poll_status_name(status));
}

boost::asio::awaitable<void> store_pending_sign_in(SignInSlot& slot, DeviceSignIn sign_in) {
    AsyncMutex::Guard guard = co_await slot.mutex_.lock();
    slot.pending_ = std::move(sign_in);
}

boost::asio::awaitable<void> clear_pending_sign_in(SignInSlot& slot) {
    AsyncMutex::Guard guard = co_await slot.mutex_.lock();
    slot.pending_.reset();
}

boost::asio::awaitable<std::optional<PendingSignIn>> read_pending_sign_in(SignInSlot& slot) {
    AsyncMutex::Guard guard = co_await slot.mutex_.lock();
    co_return slot.pending_;
}

boost::asio::awaitable<std::optional<PendingSignIn>> pending_sign_in_to_poll(SignInSlot& slot, double now) {
    AsyncMutex::Guard guard = co_await slot.mutex_.lock();
    if (!slot.pending_) throw Error("No sign-in is in progress.");
    // An expiry equal to `now` already counts as expired. The slot is emptied here, so a further
    // poll without a new start throws instead of reporting the expiry again.
    if (slot.pending_->expires_at <= now) {
        slot.pending_.reset();
        co_return std::nullopt;
    }
    co_return slot.pending_;
}

boost::asio::awaitable<bool> settle_pending_sign_in(SignInSlot& slot, std::string_view device_code, bool finished) {
    AsyncMutex::Guard guard = co_await slot.mutex_.lock();
    // `device_code` is a view, so the caller's text must stay alive while this coroutine waits for
    // the lock.
    if (!slot.pending_ || slot.pending_->device_code != device_code) co_return false;
    // An unfinished poll leaves the record in place for the next one and still returns true.
    if (finished) slot.pending_.reset();
    co_return true;
}

}  // namespace zantrove::desktop
