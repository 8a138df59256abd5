#pragma once

// Calls of the page's commands as the framework makes them: an Invocation whose responder records the one answer.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/service/src/auth/storage.hpp"
#include "desktop/framework/invoke.hpp"
#include "desktop/src/account_step.hpp"

namespace zantrove::testing {

struct Reply {
    bool rejected = false;
    std::string text;  // the JSON text of the value or of the rejection

    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(text); }
    // The rejection's plain text (a binding failure), or "" when the rejection is not a JSON string.
    std::string rejection_text() const;
};

// A credential store that holds a fixed refresh token, or none; storing and removing change nothing.
class MemoryCredentialStore : public CredentialStore {
public:
    explicit MemoryCredentialStore(std::optional<std::string> token) : token_(std::move(token)) {}
    std::optional<std::string> get() override { return token_; }
    void set(std::string_view) override {}
    void remove() override {}

private:
    std::optional<std::string> token_;
};

// The account connector of a state whose tests never reach the backend: opening a connection fails at once.
desktop::AccountConnector unused_connector();

// One call in flight.
class PendingCall {
public:
    PendingCall(std::string name, std::string args_text);

    framework::Invocation& invocation() { return call_; }
    bool answered() const { return call_.responder.answered(); }
    // Waits (at most 20 s) for the answer; fails the test when none comes.
    Reply reply();

private:
    std::shared_ptr<std::promise<Reply>> promise_;
    std::future<Reply> future_;
    framework::Invocation call_;
};

}  // namespace zantrove::testing
