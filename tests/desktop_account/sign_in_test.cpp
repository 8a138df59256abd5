/*
 * Follows a device sign-in from the WorkOS response, through its JSON for the front end, to the
 * slot that holds it while it is pending. The slot tests run store, read, poll, settle and clear
 * as tasks against one SignInSlot, and the order of the calls is what they check. A new start
 * replaces the pending sign-in, a poll works on a copy, and the poll's answer changes the slot
 * only if its device code is still the pending one.
 */
#include "desktop/src/sign_in.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_write.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::desktop {
namespace {

using testing::run_task;

DeviceResponse response(std::uint64_t expires_in, std::uint64_t interval, std::string device_code = "dev_1") {
    return DeviceResponse{std::move(device_code),
                          "ZANT-1001",
                          "https://example.com/activate",
                          "https://example.com/activate?user_code=ZANT-1001",
                          expires_in,
                          interval};
}

TEST(DeviceSignInTest, MadeFromTheWorkosResponse) {
    struct Case {
        std::uint64_t expires_in;
        std::uint64_t interval;
        double expires_at;
        std::uint64_t interval_out;
    };
    // The quarter millisecond must survive the sum. Doubles of this size hold it exactly, so the
    // expiries can be compared with EXPECT_EQ.
    const double now = 1'800'000'000'000.25;
    // Seconds become milliseconds on top of now: 600 adds 600'000. The lifetime is capped at
    // 4'294'967'295 s, the largest 32-bit unsigned value, so 2^40 and UINT64_MAX give the same
    // expiry instead of overflowing. An interval of 0 is raised to 1; others are kept.
    for (const Case& c : std::vector<Case>{
             {600, 5, now + 600'000, 5},
             {0, 0, now, 1},
             {4'294'967'295, 1, now + 4'294'967'295'000.0, 1},
             {std::uint64_t{1} << 40, 2, now + 4'294'967'295'000.0, 2},
             {UINT64_MAX, 7, now + 4'294'967'295'000.0, 7},
         }) {
        DeviceSignIn made = make_device_sign_in(response(c.expires_in, c.interval), now);
        EXPECT_EQ(made.expires_at, c.expires_at) << c.expires_in;
        EXPECT_EQ(made.interval, c.interval_out) << c.interval;
        EXPECT_EQ(made.device_code, "dev_1");
        EXPECT_EQ(made.user_code, "ZANT-1001");
        EXPECT_EQ(made.verification_uri, "https://example.com/activate");
        EXPECT_EQ(made.verification_uri_complete, "https://example.com/activate?user_code=ZANT-1001");
    }
}

TEST(DeviceSignInTest, WrittenForTheFrontEndWithoutTheDeviceCode) {
    DeviceSignIn made = make_device_sign_in(response(600, 0), 1'800'000'000'000.5);
    // The whole text is compared, so an added field, such as the device code, would fail the test.
    // The interval of 0 is written as the 1 it was raised to.
    EXPECT_EQ(json::write_compact(device_sign_in_json(made)),
              R"({"userCode":"ZANT-1001","verificationUri":"https://example.com/activate",)"
              R"("verificationUriComplete":"https://example.com/activate?user_code=ZANT-1001",)"
              R"("expiresAt":1800000600000.5,"interval":1})");
}

TEST(DeviceSignInTest, PollStatusesAreWrittenAsTheirNames) {
    std::vector<std::pair<SignInPollStatus, const char*>> names = {
        {SignInPollStatus::pending, "\"pending\""},   {SignInPollStatus::slowdown, "\"slowdown\""},
        {SignInPollStatus::complete, "\"complete\""}, {SignInPollStatus::denied, "\"denied\""},
        {SignInPollStatus::expired, "\"expired\""},
    };
    for (const auto& [status, text] : names)
        EXPECT_EQ(json::write_compact(sign_in_poll_status_json(status)), text);
}

class SignInSlotTest : public ::testing::Test {
protected:
    // The response's own lifetime of 1 s is overwritten with expires_at, so a test picks the
    // expiry directly. Equal arguments give equal sign-ins, which lets the tests build the
    // expected value with a second call.
    DeviceSignIn started(const std::string& device_code, double expires_at = 2000) {
        DeviceSignIn sign_in = make_device_sign_in(response(1, 5, device_code), 0);
        sign_in.expires_at = expires_at;
        return sign_in;
    }
    std::optional<PendingSignIn> held() { return run_task(runtime_, read_pending_sign_in(slot_)); }

    Runtime runtime_{RuntimeOptions{2, 2}};
    SignInSlot slot_;
};

TEST_F(SignInSlotTest, StartReplacesCancelEmpties) {
    EXPECT_EQ(held(), std::nullopt);
    run_task(runtime_, clear_pending_sign_in(slot_));  // nothing pending: still fine
    EXPECT_EQ(held(), std::nullopt);

    run_task(runtime_, store_pending_sign_in(slot_, started("dev_1")));
    run_task(runtime_, store_pending_sign_in(slot_, started("dev_2")));
    EXPECT_EQ(held(), started("dev_2"));

    run_task(runtime_, clear_pending_sign_in(slot_));
    EXPECT_EQ(held(), std::nullopt);
}

TEST_F(SignInSlotTest, ThePollStartsFromACopyUnlessNothingIsPendingOrItExpired) {
    // An empty slot is an error, while an expired sign-in further down gives an empty result;
    // callers have to handle both.
    try {
        run_task(runtime_, pending_sign_in_to_poll(slot_, 1000));
        ADD_FAILURE() << "an empty slot was polled";
    } catch (const Error& e) {
        EXPECT_EQ(render_chain(e), "No sign-in is in progress.");
    }

    run_task(runtime_, store_pending_sign_in(slot_, started("dev_1", 2000)));
    // Half a millisecond before the expiry the sign-in still counts. The poll gets a copy, so the
    // slot holds the same sign-in afterwards.
    EXPECT_EQ(run_task(runtime_, pending_sign_in_to_poll(slot_, 1999.5)), started("dev_1", 2000));
    EXPECT_EQ(held(), started("dev_1", 2000));
    // At the expiry itself the sign-in has expired, and is gone.
    EXPECT_EQ(run_task(runtime_, pending_sign_in_to_poll(slot_, 2000)), std::nullopt);
    EXPECT_EQ(held(), std::nullopt);
}

TEST_F(SignInSlotTest, AnAnswerCountsOnlyForTheDeviceCodeStillPending) {
    // The last argument of settle_pending_sign_in says whether the answer ends the sign-in. The
    // result says whether the device code was the pending one; if not, the slot stays as it is
    // whatever the last argument.
    run_task(runtime_, store_pending_sign_in(slot_, started("dev_1")));
    // pending / slow down: kept.
    EXPECT_TRUE(run_task(runtime_, settle_pending_sign_in(slot_, "dev_1", false)));
    EXPECT_EQ(held(), started("dev_1"));

    // A second start while the first poll waited: the first poll's answer is "denied" and changes nothing.
    run_task(runtime_, store_pending_sign_in(slot_, started("dev_2")));
    EXPECT_FALSE(run_task(runtime_, settle_pending_sign_in(slot_, "dev_1", true)));
    EXPECT_EQ(held(), started("dev_2"));
    // Device codes are compared whole and untrimmed: neither a prefix of the pending code nor the
    // code with a trailing space matches.
    EXPECT_FALSE(run_task(runtime_, settle_pending_sign_in(slot_, "dev_", true)));
    EXPECT_FALSE(run_task(runtime_, settle_pending_sign_in(slot_, "dev_2 ", true)));

    // Tokens, denied or expired for the pending code: emptied.
    EXPECT_TRUE(run_task(runtime_, settle_pending_sign_in(slot_, "dev_2", true)));
    EXPECT_EQ(held(), std::nullopt);
    // Cancelled meanwhile: nothing to settle.
    EXPECT_FALSE(run_task(runtime_, settle_pending_sign_in(slot_, "dev_2", true)));
}

}  // namespace
}  // namespace zantrove::desktop
