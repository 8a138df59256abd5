/*
 * Gives the sign-in tests a credential store, tokens and replies whose outcome they control. The
 * store keeps its data in a real operating system entry, and switches set by a test make a call
 * throw before that entry is touched. Sessions built from one account world share its store, cache
 * and clock, so a test can change these between transactions and then read the results back from
 * the store, the record file or the double's request log.
 */
#include "tests/auth/account_fixture.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/credential_store.hpp"

namespace zantrove::testing {

namespace {

// The process ID keeps parallel runs apart, and the suite and test name separate the tests within
// one process. Parameterized tests have slashes in their names, which become underscores. With no
// test running, the name ends in "outside".
std::string test_service() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside";
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "dev.zantrove.desktop.test." + std::to_string(getpid()) + "." + name;
}

}  // namespace

TestStore::TestStore() : store_(test_service()) {
    // An entry left by an earlier process with the same ID would otherwise look like a stored
    // sign-in.
    store_.remove();
}

TestStore::~TestStore() {
    // An exception leaving a destructor would end the test process. The call goes to the inner
    // store, so a fail_remove that is still set does not keep the entry alive.
    try {
        store_.remove();
    } catch (...) {
    }
}

std::optional<std::string> TestStore::get() {
    if (fault_get) throw std::logic_error("the test store broke");
    if (fail_get)
        throw Error("Failed to read the zantrove sign-in from the operating system credential store.",
                    std::make_exception_ptr(Error("the test store refused to read")));
    return store_.get();
}

void TestStore::set(std::string_view refresh_token) {
    if (fail_set)
        throw Error("Failed to store the zantrove sign-in in the operating system credential store.",
                    std::make_exception_ptr(Error("the test store refused to write")));
    store_.set(refresh_token);
    // The new token is already stored here, so an exception from the callback reaches the caller
    // after the write took effect.
    if (on_set) on_set();
}

void TestStore::remove() {
    if (fault_remove) throw std::logic_error("the test store broke");
    if (fail_remove)
        throw Error("Failed to remove the zantrove sign-in from the operating system credential store.",
                    std::make_exception_ptr(Error("the test store refused to remove")));
    if (locked_remove)
        throw Error("Failed to remove the zantrove sign-in from the operating system credential store.",
                    std::make_exception_ptr(SecretStoreError::no_storage_access("the keyring is locked")));
    store_.remove();
}

// Bytes enter a bit buffer that gives out six bits at a time, and leftover bits are padded with
// zeros on the right. The byte "f" (0x66) gives 25, "Z", and leaves the bits 10, which become 32,
// "g": the result is "Zg" with no "=".
std::string base64url_unpadded(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 63];
        }
    }
    if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
    return out;
}

std::string access_token_expiring_at(double unix_seconds) {
    nlohmann::json payload = {{"sub", "user_01DOUBLE"}, {"exp", unix_seconds}};
    return "h." + base64url_unpadded(payload.dump()) + ".s";
}

ScriptedReply token_reply(const std::string& access_token, const std::string& refresh_token, bool with_user,
                          const std::string& user_id) {
    nlohmann::json body = {{"access_token", access_token}, {"refresh_token", refresh_token}};
    if (with_user) {
        body["user"] = {
            {"id", user_id}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "Lovelace"}};
    }
    ScriptedReply reply;
    reply.status = 200;
    reply.body = body.dump();
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

Tokens tokens_for(const std::string& access_token, const std::string& refresh_token, const std::string& user_id,
                  const std::string& email) {
    return Tokens{access_token, refresh_token, WorkosUser{user_id, email, "Ada", "Lovelace"}};
}

// Requests to other paths and forms without a refresh_token field add nothing.
std::vector<std::string> refresh_tokens_sent(const WorkosDouble& workos) {
    std::vector<std::string> sent;
    for (const auto& request : workos.requests()) {
        if (request.path() != "/user_management/authenticate") continue;
        for (const auto& [key, value] : parse_form(request.body)) {
            if (key == "refresh_token") sent.push_back(value);
        }
    }
    return sent;
}

AuthSession AccountWorld::session() const {
    return AuthSession{
        "client_01TEST", state.path(), store, cache, WorkosEndpoint{workos.base_url(), std::nullopt}, clock};
}

SessionFile AccountWorld::record() const {
    return load_session_file(state.path());
}

}  // namespace zantrove::testing
