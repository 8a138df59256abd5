#include <cstring>
#include <memory>

// wincred.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "packages/platform/src/credential_store.hpp"
#include "packages/platform/src/win32.hpp"

// The Credential Manager: one generic credential per entry, found by its target name "{account}.{service}".

namespace zantrove {

namespace {

// The secret's limit in bytes of its UTF-16 form (CRED_MAX_CREDENTIAL_BLOB_SIZE since Windows 7; older headers, as
// mingw-w64's, still say 512).
constexpr std::size_t kMaxSecretBytes = 5 * 512;

struct CredentialFree {
    void operator()(CREDENTIALW* credential) const { ::CredFree(credential); }
};

// The Credential Manager's error as the store's causes name it.
std::string describe(DWORD code) {
    switch (code) {
        case ERROR_INVALID_PARAMETER:
            return "Windows ERROR_INVALID_PARAMETER";
        case ERROR_INVALID_FLAGS:
            return "Windows ERROR_INVALID_FLAGS";
        case ERROR_NOT_FOUND:
            return "Windows ERROR_NOT_FOUND";
        case ERROR_NO_SUCH_LOGON_SESSION:
            return "Windows ERROR_NO_SUCH_LOGON_SESSION";
        case ERROR_BAD_USERNAME:
            return "Windows ERROR_BAD_USERNAME";
        default:
            return "Windows error code " + std::to_string(code);
    }
}

[[noreturn]] void fail(DWORD code) {
    if (code == ERROR_NO_SUCH_LOGON_SESSION) throw SecretStoreError::no_storage_access(describe(code));
    throw SecretStoreError::platform_failure(describe(code));
}

// UTF-8 to UTF-16, refusing what is not UTF-8.
std::wstring strict_wide(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size == 0) throw SecretStoreError::bad_encoding();
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), result.data(),
                          size);
    return result;
}

// The target name of an entry, checked against the Credential Manager's limits.
std::wstring target_of(const SecretEntry& entry) {
    if (entry.service.empty()) throw SecretStoreError::invalid("service", "empty");
    if (entry.account.empty()) throw SecretStoreError::invalid("account", "empty");
    std::wstring target = strict_wide(entry.account + "." + entry.service);
    if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) {
        throw SecretStoreError::too_long("target", CRED_MAX_GENERIC_TARGET_NAME_LENGTH);
    }
    return target;
}

}  // namespace

void open_secret_store() {
    // The Credential Manager of the logon session is always there; each call reaches it on its own.
}

std::optional<std::string> read_secret(const SecretEntry& entry) {
    const std::wstring target = target_of(entry);
    CREDENTIALW* raw = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NOT_FOUND) return std::nullopt;
        fail(code);
    }
    const std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
    const DWORD size = credential->CredentialBlobSize;
    if (size % 2 != 0) throw SecretStoreError::bad_encoding();
    std::wstring secret(size / 2, L'\0');
    if (size > 0) std::memcpy(secret.data(), credential->CredentialBlob, size);
    if (secret.empty()) return std::string();
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, secret.data(),
                                             static_cast<int>(secret.size()), nullptr, 0, nullptr, nullptr);
    if (length == 0) throw SecretStoreError::bad_encoding();  // an unpaired surrogate
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, secret.data(), static_cast<int>(secret.size()), text.data(),
                          length, nullptr, nullptr);
    return text;
}

void write_secret(const SecretEntry& entry, std::string_view secret) {
    std::wstring target = target_of(entry);
    std::wstring user = strict_wide(entry.account);
    if (user.size() > CRED_MAX_USERNAME_LENGTH) throw SecretStoreError::too_long("user name", CRED_MAX_USERNAME_LENGTH);
    std::wstring blob = strict_wide(secret);
    if (blob.size() * sizeof(wchar_t) > kMaxSecretBytes) {
        throw SecretStoreError::too_long("password encoded as UTF-16", kMaxSecretBytes);
    }
    std::wstring comment = win32::wide(entry.label);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.empty() ? nullptr : comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.UserName = user.data();
    if (!::CredWriteW(&credential, 0)) fail(::GetLastError());
}

bool delete_secret(const SecretEntry& entry) {
    const std::wstring target = target_of(entry);
    if (::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_FOUND) return false;
    fail(code);
}

}  // namespace zantrove
