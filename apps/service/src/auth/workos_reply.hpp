#pragma once

// The replies of the WorkOS User Management API: the records its successful replies hold, and its error replies
// turned into messages and SessionExpired.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"

namespace zantrove {

struct DeviceResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::string verification_uri_complete;
    std::uint64_t expires_in = 0;  // seconds
    std::uint64_t interval = 0;    // seconds
};

struct WorkosUser {
    std::string id;
    std::string email;
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
};

struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::optional<WorkosUser> user;
};

struct ErrorResponse {
    std::string error;
    std::optional<std::string> error_description;
};

void decode_json(const json::Value& value, DeviceResponse& out);
void decode_json(const json::Value& value, WorkosUser& out);
void decode_json(const json::Value& value, Tokens& out);
void decode_json(const json::Value& value, ErrorResponse& out);

// WorkOS rejected the saved sign-in. Recognised by its type; it has no cause.
class SessionExpired : public Error {
public:
    explicit SessionExpired(std::string detail);

    // WorkOS's explanation, as describe_workos_error made it: "invalid_grant (400 Bad Request)".
    const std::string& detail() const { return detail_; }
    // SessionExpired { detail: "..." }
    std::string debug_string() const;

private:
    std::string detail_;
};

struct WorkosErrorText {
    std::optional<std::string> code;
    std::string text;
};

// "invalid_grant (400 Bad Request)", "invalid_client (401 Unauthorized): description", or "HTTP 502 Bad Gateway"
// (no code) when the body is not an ErrorResponse.
WorkosErrorText describe_workos_error(std::uint16_t status, std::string_view body);

// SessionExpired for 400 with the code invalid_grant, else an Error "WorkOS could not refresh the zantrove
// session: {description}".
std::exception_ptr workos_refresh_error(std::uint16_t status, std::string_view body);

}  // namespace zantrove
