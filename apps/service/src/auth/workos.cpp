/*
 * Turns the WorkOS sign-in and refresh exchanges into form-encoded POST requests and gives back
 * decoded records or exceptions. In a sign-in, the device code from start_device_authorization
 * goes to poll_device_token, which makes one request per call, so pacing and repetition belong to
 * its caller. refresh_session_with_retry holds its own loop and decides after each failed attempt
 * whether to go on. All three build on workos_http_client and form_request, and the endpoint
 * passed in decides the address and the extra certificates.
 */
#include "apps/service/src/auth/workos.hpp"

#include <array>
#include <chrono>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/request.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kRequestLimit = 20s;
// Replaces the client's 20-second limit for a refresh, so three timed-out attempts and the two
// waits take about 24.75 seconds rather than over a minute.
constexpr auto kRefreshAttemptLimit = 8s;
constexpr int kRefreshAttempts = 3;
constexpr auto kFirstRetryWait = 250ms;

HttpRequest form_request(std::string url, const std::vector<std::pair<std::string, std::string>>& fields) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = form_encode(fields);
    return request;
}

// Statuses that may pass on their own: any 5xx, 408 (request timeout) and 429 (too many requests).
// A 400 or 401 would get the same answer again.
bool transient(std::uint16_t status) {
    return (status >= 500 && status <= 599) || status == 408 || status == 429;
}

}  // namespace

WorkosEndpoint workos_endpoint(const Settings& settings) {
    return WorkosEndpoint{settings.workos_base_url, std::nullopt};
}

std::string workos_client_id(const Settings& settings, const EnvLookup& environment) {
    if (auto value = read_setting_env(environment, "ZANTROVE_WORKOS_CLIENT_ID")) return *value;
    return settings.workos_client_id;
}

HttpClient workos_http_client(const WorkosEndpoint& endpoint) {
    try {
        HttpClientOptions options;
        options.user_agent = "zantrove/" + built_in_settings().app_version;
        options.timeout = kRequestLimit;
        options.extra_ca_file = endpoint.extra_ca_file;
        return HttpClient(std::move(options));
    } catch (...) {
        rethrow_with("Failed to construct the HTTP client for WorkOS.");
    }
}

asio::awaitable<DeviceResponse> start_device_authorization(std::string client_id, WorkosEndpoint endpoint) {
    HttpClient client = workos_http_client(endpoint);
    HttpRequest request = form_request(endpoint.base_url + "/authorize/device", {{"client_id", client_id}});
    HttpResponse response;
    try {
        response = co_await send_with_diagnostics(client, request, "workos:authorize/device", {});
    } catch (...) {
        rethrow_with("Failed to reach WorkOS to start sign-in.");
    }
    if (!response.success()) {
        std::string described;
        // Reading the body can itself fail; the status alone then describes the refusal, so the
        // caller still learns that WorkOS answered.
        try {
            described = describe_workos_error(response.status, response.body()).text;
        } catch (...) {
            described = "HTTP " + status_text(response.status);
        }
        throw Error("WorkOS refused to start sign-in: " + described);
    }
    DeviceResponse device = with_context("WorkOS returned an unexpected device authorization payload.",
                                         [&] { return json::decode_text<DeviceResponse>(response.body()); });
    co_return device;
}

asio::awaitable<PollOutcome> poll_device_token(std::string client_id, std::string device_code,
                                               WorkosEndpoint endpoint) {
    // A device-code poll is answered with 400 while the user has not yet approved, so that status
    // is an ordinary reply here.
    static constexpr std::array<std::uint16_t, 1> kExpected{400};
    HttpClient client = workos_http_client(endpoint);
    HttpRequest request = form_request(endpoint.base_url + "/authenticate",
                                       {{"client_id", client_id},
                                        {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                        {"device_code", device_code}});
    HttpResponse response;
    try {
        response = co_await send_with_diagnostics(client, request, "workos:authenticate", kExpected);
    } catch (...) {
        rethrow_with("Failed to reach WorkOS while waiting for sign-in.");
    }
    if (response.success()) {
        Tokens tokens = with_context("WorkOS returned an unexpected sign-in payload.",
                                     [&] { return json::decode_text<Tokens>(response.body()); });
        co_return PollOutcome(std::move(tokens));
    }
    // Every other status must carry a readable error record. A 502 with an HTML page therefore
    // ends in an exception, not in one of the poll statuses.
    ErrorResponse error = with_context("WorkOS returned an unreadable sign-in error.",
                                       [&] { return json::decode_text<ErrorResponse>(response.body()); });
    // The error code decides, not the HTTP status. These four codes are returned as values so that
    // the caller can go on polling or stop; an unknown code is thrown below.
    if (error.error == "authorization_pending") co_return PollOutcome(SignInPollStatus::pending);
    if (error.error == "slow_down") co_return PollOutcome(SignInPollStatus::slowdown);
    if (error.error == "access_denied") co_return PollOutcome(SignInPollStatus::denied);
    if (error.error == "expired_token") co_return PollOutcome(SignInPollStatus::expired);
    std::string message = "WorkOS sign-in failed: " + error.error;
    if (error.error_description) message += " (" + *error.error_description + ")";
    throw Error(message);
}

asio::awaitable<Tokens> refresh_session_with_retry(std::string client_id, std::string refresh_token,
                                                   WorkosEndpoint endpoint) {
    HttpClient client = workos_http_client(endpoint);
    const std::string url = endpoint.base_url + "/authenticate";
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // No loop condition: the only ways out are the co_return on success and an exception.
    for (int attempt = 0;; ++attempt) {
        HttpRequest request = form_request(
            url, {{"client_id", client_id}, {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
        request.timeout = kRefreshAttemptLimit;

        // The failure is kept here instead of being handled in the catch blocks, because a
        // coroutine may not co_await inside a handler and the wait comes at the end of the loop.
        std::exception_ptr failure;
        // Stays true for a failed send, an undecodable success payload and an unreadable error
        // body; only an error reply whose body was read can clear it.
        bool retryable = true;
        std::optional<HttpResponse> response;
        try {
            response = co_await send_with_diagnostics(client, request, "workos:authenticate", {});
        } catch (const std::exception& e) {
            failure =
                std::make_exception_ptr(Error("Failed to reach WorkOS to refresh the session: " + render_chain(e)));
        }
        if (response && response->success()) {
            try {
                Tokens tokens = json::decode_text<Tokens>(response->body());
                co_return tokens;
            } catch (const std::exception& e) {
                failure =
                    std::make_exception_ptr(Error("WorkOS returned an unreadable refresh payload: " + render_chain(e)));
            }
        } else if (response) {
            // Points into `response`, which outlives it within this pass. Null after the try means
            // that `failure` is already set.
            const std::string* body = nullptr;
            try {
                body = &response->body();
            } catch (const std::exception& e) {
                failure = std::make_exception_ptr(Error("WorkOS returned an unreadable refresh error (HTTP " +
                                                        status_text(response->status) + "): " + render_chain(e)));
            }
            if (body) {
                failure = workos_refresh_error(response->status, *body);
                // For example, 503 is tried again, while 400 with invalid_grant leaves at once as
                // SessionExpired.
                retryable = transient(response->status);
            }
        }

        // `attempt` counts from 0, so the third attempt (2 + 1 == 3) rethrows even a retryable
        // failure. Each path that reaches this line has set `failure`.
        if (!retryable || attempt + 1 == kRefreshAttempts) std::rethrow_exception(failure);
        log::warn("zantrove::auth::workos",
                  "Retrying the same zantrove refresh credential after a transient WorkOS failure.",
                  {{"attempt", static_cast<std::uint32_t>(attempt + 1)}, {"error", failure}});
        // Doubles per attempt: 250 ms * 1 after the first, 250 ms * 2 = 500 ms after the second.
        timer.expires_after(kFirstRetryWait * (1 << attempt));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

std::optional<std::string> read_setting_env(const EnvLookup& environment, std::string_view name) {
    const std::optional<std::string> raw = environment(name);
    // Text that is not UTF-8 counts as unset, so workos_client_id falls back to the settings
    // instead of failing.
    if (!raw || !is_utf8_text(*raw)) return std::nullopt;
    // A view into `raw`, copied only at the return. White space goes before the slashes: "abc// "
    // becomes "abc", and "/" alone becomes empty and so counts as unset.
    std::string_view value = trim_unicode_whitespace(*raw);
    while (!value.empty() && value.back() == '/')
        value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

double unix_time_millis() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0.0;
    // Whole seconds and the remaining nanoseconds are converted separately, keeping fractions of a
    // millisecond: 1.5 s gives 1 and 500,000,000, hence 1500.0.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

}  // namespace zantrove
