#pragma once

// The dashboard snapshot. So far: its `account` section, worked out from the stored sign-in alone (the credential
// store and session.toml), without asking WorkOS or the backend and without taking any lock, so that it stays
// quick while a credential transaction runs.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/service/src/auth/session_credentials.hpp"

namespace zantrove::desktop {

struct AccountSummary {
    // Whether the session has a WorkOS client identifier (with the built-in default it always has).
    bool configured = false;
    std::optional<Profile> user;
    std::optional<std::string> error;

    friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

// With nothing stored: the text of SessionExpired for the recorded `signInError` ("The zantrove sign-in has expired;
// sign in again. WorkOS said: ..."), if any; none while a refresh token is stored. The store's or the record's read
// error otherwise. Blocks.
std::optional<std::string> sign_in_expired_text(const AuthSession& session);

// Never fails: a failure becomes `error` (its whole chain) with no user. Blocks.
AccountSummary load_account_summary(const AuthSession& session);

// {"configured":...,"user":{"id","email","name"} or null,"error":text or null}.
nlohmann::ordered_json account_summary_json(const AccountSummary& summary);

}  // namespace zantrove::desktop
