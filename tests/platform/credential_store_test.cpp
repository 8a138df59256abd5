// The Credential Manager side of the credential store (the Secret Service side is tested with the account's
// storage, inside a throwaway keyring).
#include "packages/platform/src/credential_store.hpp"

#include <string>
#include <vector>

// wincred.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <gtest/gtest.h>

#include "tests/support/failure.hpp"

namespace zantrove {
namespace {

using testing::failure_of;

// Each test has an entry of its own (the tests run at the same time in one Credential Manager).
class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override { delete_secret(entry_); }
    void TearDown() override { delete_secret(entry_); }

    const std::string service_ =
        std::string("dev.zantrove.desktop.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const SecretEntry entry_{service_, "workos-refresh-token", "zantrove desktop test"};
    // Its target name in the Credential Manager, "{account}.{service}" (all ASCII).
    const std::wstring target_ = L"workos-refresh-token." + std::wstring(service_.begin(), service_.end());

    // Stores raw bytes as the entry's secret, as another writer might have.
    void store_blob(std::vector<BYTE> blob) {
        std::wstring target = target_;
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.data();
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        ASSERT_TRUE(::CredWriteW(&credential, 0));
    }
};

TEST_F(CredentialStoreTest, StoresReplacesAndRemovesTheEntryUnderItsTargetName) {
    open_secret_store();
    EXPECT_EQ(read_secret(entry_), std::nullopt);
    write_secret(entry_, " token-é ");
    EXPECT_EQ(read_secret(entry_), " token-é ");
    write_secret(entry_, "rotated");
    EXPECT_EQ(read_secret(entry_), "rotated");

    // Other processes find the entry by its target name; the secret is UTF-16 without a final zero.
    CREDENTIALW* credential = nullptr;
    ASSERT_TRUE(::CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(std::wstring(credential->UserName), L"workos-refresh-token");
    EXPECT_EQ(credential->Persist, DWORD{CRED_PERSIST_ENTERPRISE});
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                           credential->CredentialBlobSize / sizeof(wchar_t)),
              L"rotated");
    ::CredFree(credential);

    EXPECT_TRUE(delete_secret(entry_));
    EXPECT_EQ(read_secret(entry_), std::nullopt);
    EXPECT_FALSE(delete_secret(entry_));
}

TEST_F(CredentialStoreTest, RefusesASecretOverTheLimitAndWritesNothing) {
    write_secret(entry_, std::string(1280, 'x'));  // 2,560 bytes in UTF-16: the largest
    EXPECT_EQ(read_secret(entry_), std::string(1280, 'x'));
    EXPECT_EQ(failure_of([&] { write_secret(entry_, std::string(1281, 'y')); }),
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(read_secret(entry_), std::string(1280, 'x'));
}

TEST_F(CredentialStoreTest, ASecretThatIsNotUtf16IsABadEncoding) {
    for (const std::vector<BYTE>& blob : std::vector<std::vector<BYTE>>{
             {'a', 0, 'b'},            // an odd length
             {0x00, 0xd8, 'a', 0x00},  // a high surrogate without its low half
         }) {
        store_blob(blob);
        EXPECT_EQ(failure_of([&] { read_secret(entry_); }), "Data is not UTF-8 encoded");
    }
}

}  // namespace
}  // namespace zantrove
