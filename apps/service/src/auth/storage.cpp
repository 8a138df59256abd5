/*
 * Keeps the refresh token in the operating system's credential store and provides the file lock
 * that keeps sign-in transactions of different processes apart. Reading, storing and removing each
 * open the store first and then work on the entry named by the object's service and account. The
 * store methods do not take the lock themselves: a transaction such as get_access_token obtains it
 * from lock_credentials and holds it across its steps.
 */
#include "apps/service/src/auth/storage.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"
#include "packages/platform/src/credential_store.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

namespace {

constexpr const char* kOpenFailed = "Failed to open the operating system credential store for zantrove.";

// Shared by all three operations, so they address the same entry for the same service and account.
SecretEntry entry(const std::string& service, const std::string& account) {
    return {service, account, "zantrove sign-in (written by the zantrove desktop app)"};
}

// Run on its own before each operation, so a store that cannot be opened is reported as such and
// not as a failed read, write or removal.
void open_entry() {
    with_context(kOpenFailed, [] { open_secret_store(); });
}

// 1000 ms gives "1 second", 30000 ms "30 seconds" and 1500 ms "1500 milliseconds", so no fraction
// is lost.
std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " milliseconds";
    auto seconds = limit.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

OsCredentialStore::OsCredentialStore(std::string service, std::string account)
    : service_(std::move(service)), account_(std::move(account)) {}

std::optional<std::string> OsCredentialStore::get() {
    open_entry();
    auto secret = with_context("Failed to read the zantrove sign-in from the operating system credential store.", [&] {
        auto stored = read_secret(entry(service_, account_));
        if (stored && !is_utf8_text(*stored)) throw SecretStoreError::bad_encoding();
        return stored;
    });
    // Trimming serves only this test; a token with white space around it is returned as stored.
    if (!secret || trim_unicode_whitespace(*secret).empty()) return std::nullopt;
    return secret;
}

void OsCredentialStore::set(std::string_view refresh_token) {
    open_entry();
    with_context("Failed to store the zantrove sign-in in the operating system credential store.", [&] {
        if (!is_utf8_text(refresh_token)) throw SecretStoreError::bad_encoding();
        // The limit counts UTF-16 units while the error names bytes, hence the factor 2. A
        // character outside the basic plane counts as two units. The check precedes the write, so
        // a token that is too long leaves the old entry alone.
        if (utf16_length(refresh_token) > kMaxCredentialUtf16Units) {
            throw SecretStoreError::too_long("password encoded as UTF-16", kMaxCredentialUtf16Units * 2);
        }
        write_secret(entry(service_, account_), refresh_token);
    });
}

void OsCredentialStore::remove() {
    open_entry();
    with_context("Failed to remove the zantrove sign-in from the operating system credential store.",
                 [&] { delete_secret(entry(service_, account_)); });
}

std::shared_ptr<CredentialStore> make_os_credential_store() {
    return std::make_shared<OsCredentialStore>();
}

boost::asio::awaitable<CredentialsLock> lock_credentials(std::filesystem::path state_dir,
                                                         CredentialsLockTimings timings) {
    std::filesystem::path path = state_dir / "credentials.lock";
    FileLock lock = FileLock::open(path);
    // The steady clock keeps the limit independent of changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + timings.limit;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Tries before looking at the deadline, so even a limit of zero makes one attempt. With a
    // limit of 1000 ms and a poll of 300 ms it tries at about 0, 300, 600, 900 and 1200 ms, then
    // fails.
    for (;;) {
        bool taken;
        try {
            taken = lock.try_lock();
        } catch (...) {
            rethrow_with("Failed to lock zantrove credentials at " + path.string() + ".");
        }
        if (taken) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            throw TimeoutError("Timed out after " + limit_text(timings.limit) +
                               " waiting for another zantrove process to finish its sign-in transaction at " +
                               path.string() + ".");
        }
        timer.expires_after(timings.poll);
        // Suspends only this coroutine between attempts; the executor's thread stays free for
        // other work.
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // Ownership of the file lock passes through `held` to the caller, whose object's lifetime then
    // decides how long other processes wait.
    CredentialsLock held(std::move(lock));
    co_return held;
}

}  // namespace zantrove
