#pragma once

// A stand-in for the WorkOS User Management API on 127.0.0.1: device authorization, and authenticate with the
// device-code and refresh-token grants. Usable in-process by tests (scripted replies take precedence over the
// built-in behaviour; every request is recorded) and as the program `workos-double` for scripts/run.
//
// Built-in behaviour:
//   POST {base}/authorize/device             200 with a fresh device code ("dev_1", ...), user code, URIs,
//                                            expires_in 300 and interval (default 5)
//   POST {base}/authenticate  device_code    400 authorization_pending until the code is approved (approve(),
//                                            or automatically after `auto_approve_after_polls` polls), then 200
//                                            Tokens once; denied codes give access_denied, unknown ones
//                                            invalid_grant
//   GET  {base}/activate?user_code=CODE      approves the waiting device code of that user code (the link a person
//                                            opens); 404 when no sign-in waits for it. With https_verification
//                                            this page is served at https://127.0.0.1:OTHER-PORT/activate instead
//   POST {base}/authenticate  refresh_token  200 Tokens with a rotated refresh token when the token is current;
//                                            400 invalid_grant otherwise
// Tokens carry an access token shaped like a JWT whose payload holds `sub`, `sid` and `exp` (now + lifetime).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/doubles/http_server/http_double.hpp"

namespace zantrove::testing {

struct WorkosDoubleUser {
    std::string id = "user_01DOUBLE";
    std::string email = "ada@example.com";
    std::optional<std::string> first_name = "Ada";
    std::optional<std::string> last_name = "Lovelace";
};

class WorkosDouble {
public:
    struct Options {
        std::uint16_t port = 0;
        std::uint64_t interval = 5;
        // Approve a device code by itself after this many polls for it (none: only approve()).
        std::optional<int> auto_approve_after_polls;
        std::chrono::seconds access_token_lifetime{300};
        WorkosDoubleUser user;
        // Serve the verification page over https, on a port of its own with a self-signed certificate, as the
        // verification address is https everywhere but here.
        bool https_verification = false;
        // Told of each new device sign-in: its user code and the link that approves it.
        std::function<void(const std::string& user_code, const std::string& link)> on_device_authorized;
    };

    WorkosDouble();
    explicit WorkosDouble(Options options);
    ~WorkosDouble();

    // "http://127.0.0.1:PORT/user_management"
    std::string base_url() const;
    HttpDouble& http();

    // Scripted replies, used before the built-in behaviour. `path` is "/authorize/device" or "/authenticate".
    void enqueue(const std::string& path, ScriptedReply reply);
    std::vector<RecordedRequest> requests() const;

    void approve(const std::string& device_code);
    void deny(const std::string& device_code);
    // Makes a refresh token current for the double's user, as if a sign-in had issued it.
    std::string issue_refresh_token();
    // The refresh tokens that are current now.
    std::vector<std::string> current_refresh_tokens() const;

    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpDouble> http_;
    std::unique_ptr<HttpDouble> verification_;
};

// Decodes an application/x-www-form-urlencoded body (for doubles that read forms).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body);

}  // namespace zantrove::testing
