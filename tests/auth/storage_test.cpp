#include "apps/service/src/auth/storage.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/credential_store.hpp"
#include "tests/auth/lock_holder.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::failure_of;

// Every test process gets entries of its own: tests run in parallel against one keyring.
std::string test_service() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "dev.zantrove.desktop.test." + std::to_string(getpid()) + "." + info->name();
}

std::string output_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::string run_probe(const std::string& arguments, const std::string& environment = "") {
    return output_of(environment + " " CREDENTIAL_PROBE " " + arguments);
}

class CredentialStoreTest : public ::testing::Test {
protected:
    void TearDown() override { store_.remove(); }

    std::string service_ = test_service();
    OsCredentialStore store_{service_};
};

TEST_F(CredentialStoreTest, TokenSurvivesTheProcessThatStoredIt) {
    EXPECT_EQ(run_probe(service_ + " set 'rt_01 first'"), "ok");
    EXPECT_EQ(store_.get(), "rt_01 first");
    store_.set("rt_02");
    EXPECT_EQ(run_probe(service_ + " get"), "value:rt_02");
    EXPECT_EQ(run_probe(service_ + " delete"), "ok");
    EXPECT_EQ(store_.get(), std::nullopt);
}

TEST_F(CredentialStoreTest, BlankSecretsReadAsNoneAndOthersKeepTheirBlanks) {
    struct Case {
        std::string stored;
        std::optional<std::string> read;
    };
    for (const Case& c : {Case{"", std::nullopt}, Case{" \t\r\n", std::nullopt},
                          Case{"\xe3\x80\x80\xc2\xa0", std::nullopt}, Case{"  rt_03  ", "  rt_03  "}}) {
        store_.set(c.stored);
        EXPECT_EQ(store_.get(), c.read) << ::testing::PrintToString(c.stored);
    }
    // A blank entry is left in place, not removed.
    store_.set("   ");
    store_.get();
    EXPECT_EQ(read_secret({service_, std::string(kCredentialAccount), ""}), "   ");
}

TEST_F(CredentialStoreTest, DeletingAMissingEntrySucceeds) {
    store_.remove();
    store_.remove();
    EXPECT_EQ(store_.get(), std::nullopt);
}

TEST_F(CredentialStoreTest, SecretThatIsNotTextIsABadEncoding) {
    write_secret({service_, std::string(kCredentialAccount), "test"}, "rt_\xff\xfe");
    EXPECT_EQ(failure_of([&] { store_.get(); }),
              "Failed to read the zantrove sign-in from the operating system credential store.: Data is not UTF-8 "
              "encoded");
}

TEST_F(CredentialStoreTest, RefusesATokenLongerThan1280Utf16Units) {
    store_.set("previous");
    const std::string too_long_message =
        "Failed to store the zantrove sign-in in the operating system credential store.: Attribute 'password "
        "encoded as UTF-16' is longer than platform limit of 2560 chars";
    std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
    std::string ascii_1281(1281, 'a');
    std::string emoji_641;
    for (int i = 0; i < 641; ++i)
        emoji_641 += emoji;
    for (const std::string& token : {ascii_1281, emoji_641}) {
        EXPECT_EQ(failure_of([&] { store_.set(token); }), too_long_message);
        EXPECT_EQ(store_.get(), "previous");
    }
    std::string ascii_1280(1280, 'a');
    std::string emoji_640 = emoji_641.substr(emoji.size());
    for (const std::string& token : {ascii_1280, emoji_640}) {
        store_.set(token);
        EXPECT_EQ(store_.get(), token);
    }
}

TEST_F(CredentialStoreTest, CallsFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<std::string> failures(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            OsCredentialStore store(service_ + "." + std::to_string(t));
            try {
                for (int i = 0; i < 5; ++i) {
                    std::string token = "rt_" + std::to_string(t) + "_" + std::to_string(i);
                    store.set(token);
                    if (store.get() != token) failures[t] = "read back another token";
                }
                store.remove();
            } catch (const std::exception& e) {
                failures[t] = render_chain(e);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<std::string>(4));
}

TEST_F(CredentialStoreTest, AReadBesideRemovalsSeesATokenOrNothing) {
    // A removal may land between a read's search and its loading of the secret: the entry is gone then, which is
    // nothing stored, not a keyring that cannot be read.
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 30; ++i) {
            store_.set("rt_" + std::to_string(i));
            store_.remove();
        }
        done = true;
    });
    OsCredentialStore reader(service_);
    std::vector<std::string> failures;
    while (!done) {
        try {
            const std::optional<std::string> token = reader.get();
            if (token && !token->starts_with("rt_")) failures.push_back("read " + *token);
        } catch (const std::exception& e) {
            failures.push_back(render_chain(e));
        }
    }
    writer.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(CredentialStore, TheRealEntryHasTheProductsNames) {
    // The one test on the shared entry: the names are what other programs of the product look for.
    OsCredentialStore store;
    auto before = store.get();
    store.set("rt_names");
    EXPECT_EQ(read_secret({"dev.zantrove.desktop", "workos-refresh-token", ""}), "rt_names");
    if (before)
        store.set(*before);
    else
        store.remove();
}

TEST(CredentialStore, WithoutASecretServiceEveryCallFailsToOpen) {
    std::string environment = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus";
    for (const char* arguments : {" get", " set rt", " delete"}) {
        std::string output = run_probe(test_service() + arguments, environment);
        EXPECT_TRUE(
            output.starts_with("error:Failed to open the operating system credential store for zantrove.: "
                               "Couldn't access platform secure storage: "))
            << output;
    }
}

TEST(CredentialStore, ALockedKeyringIsNeitherEmptyNorAskedToUnlock) {
    // In a session of its own, so that locking its keyring does not touch the other tests: the stored entry reads
    // as a storage-access failure (not as nothing stored), cannot be removed or replaced, and no call waits for an
    // unlock prompt.
    const std::string probe = std::string(CREDENTIAL_PROBE) + " " + test_service();
    const std::string script = probe + " set rt_locked; echo; " + probe + " lock-keyring; echo; " + probe +
                               " get; echo; " + probe + " delete; echo; " + probe + " set rt_new; echo; " + probe +
                               " count";
    const std::string output = output_of(std::string(TEST_SESSION) + " sh -c '" + script + "' 2>/dev/null");
    const std::string access = "Couldn't access platform secure storage: the keyring is locked";
    EXPECT_EQ(output,
              "ok\nok\n"
              "error:Failed to read the zantrove sign-in from the operating system credential store.: " +
                  access +
                  "\n"
                  "error:Failed to remove the zantrove sign-in from the operating system credential store.: " +
                  access +
                  "\n"
                  "error:Failed to store the zantrove sign-in in the operating system credential store.: " +
                  access + "\n1");
}

TEST(CredentialStore, AProcessThatHasReadTheStoreSeesItLockedAfterwards) {
    // The connection to the store outlives a call; a keyring locked since must still read as locked, never as the
    // value read before or as nothing stored.
    const std::string probe = std::string(CREDENTIAL_PROBE) + " " + test_service();
    const std::string script = probe + " set rt_before; echo; " + probe + " get-lock-get";
    const std::string output = output_of(std::string(TEST_SESSION) + " sh -c '" + script + "' 2>/dev/null");
    EXPECT_EQ(output,
              "ok\nvalue:rt_before\nok\n"
              "error:Failed to read the zantrove sign-in from the operating system credential store.: "
              "Couldn't access platform secure storage: the keyring is locked");
}

TEST(CredentialStore, AProcessThatHasReadTheStoreReadsItAgainFromARestartedKeyring) {
    // The keyring process that a connection was opened with has gone and another serves the same keyring: the
    // process reads the stored token again instead of calling on the process that has gone.
    const std::string output = output_of(std::string(TEST_SESSION) + " " RESTART_KEYRING " " CREDENTIAL_PROBE " " +
                                         test_service() + " 2>/dev/null");
    EXPECT_EQ(output, "ok\nvalue:rt_kept\nvalue:rt_kept\nok");
}

// -- credentials.lock --

TEST(CredentialsLock, WaitsForAnotherProcessToRelease) {
    testing::TempDir state;
    testing::LockHolder holder(state / "credentials.lock", "0.3");
    // The child holds the lock when the wait starts; the wait ends once the child lets go.
    CredentialsLock lock = testing::run_async(lock_credentials(state.path()));
    EXPECT_TRUE(lock.held());
    // Held now: nobody else gets it.
    FileLock other = FileLock::open(state / "credentials.lock");
    EXPECT_FALSE(other.try_lock());
}

TEST(CredentialsLock, ASecondAcquisitionInTheSameProcessWaitsAndTimesOut) {
    testing::TempDir state;
    CredentialsLock first = testing::run_async(lock_credentials(state.path()));
    std::string path = (state / "credentials.lock").string();
    try {
        testing::run_async(lock_credentials(state.path(), {.limit = 200ms, .poll = 25ms}));
        ADD_FAILURE() << "acquired twice";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(render_chain(e),
                  "Timed out after 200 milliseconds waiting for another zantrove process to finish "
                  "its sign-in transaction at " +
                      path + ".");
    }
    { CredentialsLock released = std::move(first); }
    CredentialsLock again = testing::run_async(lock_credentials(state.path(), {.limit = 200ms, .poll = 25ms}));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(CredentialsLock, AMissingFolderFailsToOpenTheLock) {
    testing::TempDir state;
    auto gone = state / "gone";
    EXPECT_EQ(failure_of([&] { testing::run_async(lock_credentials(gone)); }),
              "Failed to open zantrove lock " + (gone / "credentials.lock").string() +
                  ".: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zantrove
