#pragma once

// What the tests of the stored sign-in share: a credential store on the real Secret Service (an entry of its own
// per test) that can be told to fail, access tokens with a chosen expiry, WorkOS token replies, and an account
// session wired to a temporary state folder, a WorkOS double and a manual clock.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/service/src/auth/session_credentials.hpp"
#include "apps/service/src/auth/storage.hpp"
#include "tests/doubles/workos/workos_double.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::testing {

// A start time for manual clocks: 2027-01-15, in Unix milliseconds.
inline constexpr double kClockStart = 1'800'000'000'000.0;

// The Secret Service store under a service name of this test process and test, removed at the end. Each
// operation can be made to fail with an Error (or, for `get`, a fault of the program), and `on_set` runs after
// every successful set.
class TestStore : public CredentialStore {
public:
    TestStore();
    ~TestStore() override;

    std::optional<std::string> get() override;
    void set(std::string_view refresh_token) override;
    void remove() override;

    std::atomic<bool> fail_get{false};
    std::atomic<bool> fault_get{false};  // throws std::logic_error, not an Error
    std::atomic<bool> fail_set{false};
    std::atomic<bool> fail_remove{false};
    std::atomic<bool> fault_remove{false};  // throws std::logic_error
    // Fails as the Secret Service does while the entry sits in a locked keyring.
    std::atomic<bool> locked_remove{false};
    std::function<void()> on_set;

private:
    OsCredentialStore store_;
};

// "h." + unpadded base64url of {"exp":seconds} + ".s".
std::string access_token_expiring_at(double unix_seconds);
std::string base64url_unpadded(std::string_view bytes);

// A 200 reply of /authenticate with the tokens and, unless `with_user` is false, the user Ada (user_01DOUBLE).
ScriptedReply token_reply(const std::string& access_token, const std::string& refresh_token, bool with_user = true,
                          const std::string& user_id = "user_01DOUBLE");
Tokens tokens_for(const std::string& access_token, const std::string& refresh_token,
                  const std::string& user_id = "user_01DOUBLE", const std::string& email = "ada@example.com");

// The refresh tokens that arrived at the double's /authenticate, in order.
std::vector<std::string> refresh_tokens_sent(const WorkosDouble& workos);

struct AccountWorld {
    AccountWorld() = default;
    explicit AccountWorld(WorkosDouble::Options workos_options) : workos(std::move(workos_options)) {}

    TempDir state;
    std::shared_ptr<TestStore> store = std::make_shared<TestStore>();
    std::shared_ptr<TokenCache> cache = std::make_shared<TokenCache>();
    WorkosDouble workos;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kClockStart);

    AuthSession session() const;
    std::filesystem::path session_toml() const { return state.path() / "session.toml"; }
    SessionFile record() const;
};

}  // namespace zantrove::testing
