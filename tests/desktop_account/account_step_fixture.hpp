#pragma once

// What the tests of the account step share: a signed-in account (a stored refresh token, the WorkOS double, the
// real Secret Service), the Convex double with a user and one probe function, and steps that run the probe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include "desktop/src/account_step.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/auth/account_fixture.hpp"
#include "tests/doubles/convex/convex_double.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::testing {

inline constexpr const char* kProbe = "probe:ping";

// The backend call of the tests: the query probe:ping; a function error fails as the account functions do.
boost::asio::awaitable<int> probe(const ConvexClient& client);

class AccountStepTest : public ::testing::Test {
protected:
    void SetUp() override;

    // WorkOS's next answer to a refresh: a fresh access token and the rotated refresh token.
    void answer_refresh(const std::string& rotated, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The slot with these limits, opening connections to the Convex double with quick reconnects.
    std::unique_ptr<desktop::AccountSlot> make_slot(desktop::AccountStepLimits limits = {});
    // One step with the probe call: the failure's chain, or "" on success.
    std::string step(desktop::AccountSlot& slot);
    // The connection numbers (1 for the first) that carried the probe calls so far.
    std::vector<std::uint64_t> probe_connections() const;
    // Replaces the saved profile's id ("" removes the profile).
    void set_profile_id(const std::string& id);
    // Empties the process's access-token cache.
    void forget_cached_token();

    Runtime runtime_{RuntimeOptions{2, 4}};
    AccountWorld world_;
    ConvexDouble convex_;
};

}  // namespace zantrove::testing
