#pragma once

// The operating system's credential store: one secret per (service, account) entry. On Linux this is the Secret
// Service (gnome-keyring, KWallet) reached with libsecret over the session bus; there is no plaintext fallback.
// Calls block (D-Bus round trips): run them on the blocking pool. They may be made from any thread. They never ask
// the user anything: an entry in a locked keyring (or a store that would have to prompt) fails with
// no_storage_access rather than reading as absent or waiting for an unlock dialog.

#include <optional>
#include <string>
#include <string_view>

#include "packages/base/src/error.hpp"

namespace zantrove {

struct SecretEntry {
    std::string service;
    std::string account;
    // Shown to the user by keyring managers next to the entry.
    std::string label;
};

// The store's own failure. The message is the kind's text ("Couldn't access platform secure storage: ...").
class SecretStoreError : public Error {
public:
    enum class Kind {
        no_entry,           // "No matching entry found in secure storage"
        no_storage_access,  // "Couldn't access platform secure storage: {}"
        platform_failure,   // "Platform secure storage failure: {}"
        bad_encoding,       // "Data is not UTF-8 encoded"
        too_long,           // "Attribute '{}' is longer than platform limit of {} chars"
        invalid,            // "Attribute {} is invalid: {}"
    };

    SecretStoreError(Kind kind, std::string message);

    Kind kind() const { return kind_; }

    static SecretStoreError no_storage_access(std::string_view detail);
    static SecretStoreError platform_failure(std::string_view detail);
    static SecretStoreError bad_encoding();
    static SecretStoreError too_long(std::string_view attribute, std::size_t limit);
    static SecretStoreError invalid(std::string_view attribute, std::string_view reason);

private:
    Kind kind_;
};

// Connects to the store (the "open" step). Throws SecretStoreError (no_storage_access when there is no store).
void open_secret_store();

// The secret's bytes as stored, or none when there is no such entry (in a locked keyring there may be one:
// no_storage_access). Throws SecretStoreError.
std::optional<std::string> read_secret(const SecretEntry& entry);

// Creates or replaces the entry. Throws SecretStoreError.
void write_secret(const SecretEntry& entry, std::string_view secret);

// Removes the entry; false when there was none. Fails (no_storage_access) while it stays in a locked keyring.
// Throws SecretStoreError.
bool delete_secret(const SecretEntry& entry);

}  // namespace zantrove
