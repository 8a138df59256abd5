#pragma once

// Calls of the backend's Convex functions and the reading of their results.
//
//   auto outcome = co_await call_convex_function(client, ConvexCallKind::query, "users:me",
//   nlohmann::ordered_json::object()); std::optional<UserView> user = decode_user_view(outcome, "users:me");
//
// call_convex_function adds the current trace identifier as the argument "trace", times the call and logs a failed
// one (target `zantrove::net`), and hands the outcome back unchanged; the decode functions turn an outcome into a
// record or an error that names the function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "apps/service/src/account/views.hpp"
#include "apps/service/src/convex/client.hpp"
#include "apps/service/src/convex/value.hpp"

namespace zantrove {

enum class ConvexCallKind : std::uint8_t { query, mutation, action };

// Fails with the argument conversion's error (nothing sent, nothing logged) or the client's own error (logged as
// "Convex call failed."). A function error or application error is an outcome (logged as "Convex function failed.").
boost::asio::awaitable<FunctionResult> call_convex_function(const ConvexClient& client, ConvexCallKind kind,
                                                            std::string name, nlohmann::ordered_json args);

// The call arguments as a Convex argument object. Failures: "Failed to serialize Convex arguments.", "Convex
// function arguments must serialize to an object.", "Failed to convert argument {} into a Convex value.".
ConvexArgs convex_args_from_json(nlohmann::ordered_json args);

// The outcome's value, or an Error: "Convex function {name} failed: {message}", with " (details: {data as compact
// JSON})" appended for an application error.
ConvexValue convex_function_value(FunctionResult outcome, std::string_view name);

// Each passes the outcome through convex_function_value, converts the value to JSON and decodes it; a decode fault
// becomes "Convex function {name} returned an invalid value shape." over the decoder's error.
std::optional<UserView> decode_user_view(FunctionResult outcome, std::string_view name);  // null: no user
std::vector<MemberView> decode_member_list(FunctionResult outcome, std::string_view name);
Page decode_workspace_page(FunctionResult outcome, std::string_view name);
WorkspaceView decode_workspace_view(FunctionResult outcome, std::string_view name);
std::string decode_convex_string(FunctionResult outcome, std::string_view name);

// The text before its first line feed, without a carriage return right before it; the whole text when it has none.
std::string_view first_line(std::string_view text);

}  // namespace zantrove
