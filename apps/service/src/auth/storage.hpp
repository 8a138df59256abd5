#pragma once

// The one secret kept on the machine, the WorkOS refresh token, and the cross-process lock that serialises
// credential transactions (credentials.lock in the private state folder).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "packages/platform/src/file_lock.hpp"

namespace zantrove {

inline constexpr std::string_view kCredentialService = "dev.zantrove.desktop";
inline constexpr std::string_view kCredentialAccount = "workos-refresh-token";
// The largest token, in UTF-16 code units (2,560 bytes as UTF-16).
inline constexpr std::size_t kMaxCredentialUtf16Units = 1280;

// Get, set and delete of the stored refresh token. Shared by reference counting; callable from any thread.
// Calls block: make them on the blocking pool or inside the credential transaction task.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored token exactly as stored, or none (no entry, or an empty or all-blank secret).
    virtual std::optional<std::string> get() = 0;
    virtual void set(std::string_view refresh_token) = 0;
    // Removes the entry; succeeds when there is none. (`delete` in other places' words.)
    virtual void remove() = 0;
};

// The operating system's credential store (the Secret Service on Linux), entry service "dev.zantrove.desktop",
// account "workos-refresh-token". Holds no state: every call opens the entry anew.
class OsCredentialStore : public CredentialStore {
public:
    // Other names only for tests, which must not share the real entry.
    explicit OsCredentialStore(std::string service = std::string(kCredentialService),
                               std::string account = std::string(kCredentialAccount));

    std::optional<std::string> get() override;
    void set(std::string_view refresh_token) override;
    void remove() override;

private:
    std::string service_;
    std::string account_;
};

std::shared_ptr<CredentialStore> make_os_credential_store();

// The held credentials.lock. Dropping it releases the lock.
class CredentialsLock {
public:
    CredentialsLock() = default;  // holds nothing
    explicit CredentialsLock(FileLock lock) : lock_(std::move(lock)) {}

    bool held() const { return lock_.has_value(); }

private:
    std::optional<FileLock> lock_;
};

struct CredentialsLockTimings {
    std::chrono::milliseconds limit{45'000};
    std::chrono::milliseconds poll{25};
};

// Takes the exclusive lock on <state_dir>/credentials.lock, polling every 25 ms with asynchronous sleeps for up to
// 45 seconds (the last attempt may come up to one poll after the limit). A second acquisition in the same process
// waits like another process would. Failures: the open error of the lock file; a TimeoutError "Timed out after 45
// seconds waiting for another zantrove process to finish its sign-in transaction at {path}."; "Failed to lock
// zantrove credentials at {path}." with the system error.
boost::asio::awaitable<CredentialsLock> lock_credentials(std::filesystem::path state_dir,
                                                         CredentialsLockTimings timings = {});

}  // namespace zantrove
