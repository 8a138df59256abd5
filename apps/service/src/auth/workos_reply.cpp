/*
 * Decodes WorkOS's JSON replies into records and turns its error replies into text and exceptions.
 * The decode_json overloads serve json::decode_text, which the request code calls on a body.
 * describe_workos_error decodes an error body in the same way, and workos_refresh_error builds on
 * its result to choose the exception type.
 */
#include "apps/service/src/auth/workos_reply.hpp"

#include <utility>

#include "apps/service/src/net/http_status.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove {

// The quoted names are the keys of WorkOS's JSON and must match it; the members they fill can be
// renamed freely.
void decode_json(const json::Value& value, DeviceResponse& out) {
    json::read_record(value, "DeviceResponse",
                      {
                          json::field("device_code", out.device_code),
                          json::field("user_code", out.user_code),
                          json::field("verification_uri", out.verification_uri),
                          json::field("verification_uri_complete", out.verification_uri_complete),
                          json::field("expires_in", out.expires_in),
                          json::field("interval", out.interval),
                      });
}

void decode_json(const json::Value& value, WorkosUser& out) {
    json::read_record(value, "WorkosUser",
                      {
                          json::field("id", out.id),
                          json::field("email", out.email),
                          json::field("first_name", out.first_name),
                          json::field("last_name", out.last_name),
                      });
}

// `user` is a nested record, read by the WorkosUser overload.
void decode_json(const json::Value& value, Tokens& out) {
    json::read_record(value, "Tokens",
                      {
                          json::field("access_token", out.access_token),
                          json::field("refresh_token", out.refresh_token),
                          json::field("user", out.user),
                      });
}

void decode_json(const json::Value& value, ErrorResponse& out) {
    json::read_record(value, "ErrorResponse",
                      {
                          json::field("error", out.error),
                          json::field("error_description", out.error_description),
                      });
}

// The base is initialised before the member, so the message copies `detail` before it is moved
// away.
SessionExpired::SessionExpired(std::string detail)
    : Error("The zantrove sign-in has expired; sign in again. WorkOS said: " + detail), detail_(std::move(detail)) {}

std::string SessionExpired::debug_string() const {
    return "SessionExpired { detail: " + debug_quote(detail_) + " }";
}

WorkosErrorText describe_workos_error(std::uint16_t status, std::string_view body) {
    ErrorResponse error;
    try {
        // Fails for a body that is not an error record, such as a proxy's HTML page. The missing
        // code then keeps workos_refresh_error from taking the reply for an expired session.
        error = json::decode_text<ErrorResponse>(body);
    } catch (const std::exception&) {
        return {std::nullopt, "HTTP " + status_text(status)};
    }
    std::string text = error.error + " (" + status_text(status) + ")";
    if (error.error_description) text += ": " + *error.error_description;
    return {error.error, std::move(text)};
}

// Returns the exception instead of throwing it, so the retry loop can weigh the status first.
std::exception_ptr workos_refresh_error(std::uint16_t status, std::string_view body) {
    WorkosErrorText described = describe_workos_error(status, body);
    // Both conditions must hold: invalid_grant with another status, or a 400 with another code or
    // none, gives the plain Error.
    if (status == 400 && described.code == "invalid_grant") {
        return std::make_exception_ptr(SessionExpired(std::move(described.text)));
    }
    return std::make_exception_ptr(Error("WorkOS could not refresh the zantrove session: " + described.text));
}

}  // namespace zantrove
