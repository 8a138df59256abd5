#pragma once

// The WorkOS User Management API: device authorization, the device-code token request and the refresh-token
// request (three attempts); their replies are read in workos_reply.hpp. Stateless: every operation builds its own
// HTTP client.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/auth/workos_reply.hpp"
#include "apps/service/src/net/http_client.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/base/src/settings.hpp"

namespace zantrove {

// The answers of the sign-in poll. The device-code token request gives the four non-final ones (pending, slowdown,
// denied, expired); `complete` is the poll's own answer once the tokens it returned have been stored.
enum class SignInPollStatus { pending, slowdown, complete, denied, expired };

// Where the requests go and how long the refresh waits between attempts (tests shorten nothing but the address).
struct WorkosEndpoint {
    // A constructor of its own keeps it safe to build inside a co_await expression (GCC 12 destroys aggregate
    // temporaries there twice).
    WorkosEndpoint() = default;
    WorkosEndpoint(std::string base_url, std::optional<std::filesystem::path> extra_ca_file = std::nullopt)
        : base_url(std::move(base_url)), extra_ca_file(std::move(extra_ca_file)) {}

    // The base URL of the User Management API, without a trailing "/".
    std::string base_url;
    // Trusted certificates in addition to the system's (tests with a TLS double).
    std::optional<std::filesystem::path> extra_ca_file;
};

// The settings' base URL (the built-in one; in builds with development overrides ZANTROVE_DEV_WORKOS_BASE_URL when
// set).
WorkosEndpoint workos_endpoint(const Settings& settings);

// ZANTROVE_WORKOS_CLIENT_ID of the environment as read by read_setting_env, else the settings' identifier. Reads
// the environment on every call.
std::string workos_client_id(const Settings& settings, const EnvLookup& environment);

// A new client: user agent "zantrove/0.14.0", 20-second limit per request. Failure: "Failed to construct the HTTP
// client for WorkOS." with the library's error as the cause.
HttpClient workos_http_client(const WorkosEndpoint& endpoint);

boost::asio::awaitable<DeviceResponse> start_device_authorization(std::string client_id, WorkosEndpoint endpoint);

// Tokens, or one of the non-final outcomes.
using PollOutcome = std::variant<Tokens, SignInPollStatus>;
boost::asio::awaitable<PollOutcome> poll_device_token(std::string client_id, std::string device_code,
                                                      WorkosEndpoint endpoint);

// At most three attempts of 8 seconds each, 250 ms and 500 ms apart. Fails with SessionExpired (400
// invalid_grant, at once) or an Error whose message carries the cause as text.
boost::asio::awaitable<Tokens> refresh_session_with_retry(std::string client_id, std::string refresh_token,
                                                          WorkosEndpoint endpoint);

// The variable of the environment trimmed of Unicode white space, then of every trailing "/"; none when unset, not
// valid UTF-8 or empty. Reads the environment on every call.
std::optional<std::string> read_setting_env(const EnvLookup& environment, std::string_view name);

// Milliseconds since the Unix epoch (0 before it).
double unix_time_millis();

}  // namespace zantrove
