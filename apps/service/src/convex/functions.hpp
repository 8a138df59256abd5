#pragma once

// Calls of the backend's Convex functions and the reading of their results.
//
//   auto outcome = co_await call_convex_function(client, ConvexCallKind::query, "users:me",
//   nlohmann::ordered_json::object()); auto user = decode_convex_result<std::optional<UserView>>(outcome, "users:me");
//
// call_convex_function adds the current trace identifier as the argument "trace", times the call and logs a failed
// one (target `zantrove::net`), and hands the outcome back unchanged; decode_convex_result turns an outcome into a
// record or an error that names the function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "apps/service/src/convex/client.hpp"
#include "apps/service/src/convex/value.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"

namespace zantrove {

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

// Passes the outcome through convex_function_value, converts the value to JSON and decodes it as T (any type with a
// strict decoder); a decode fault becomes "Convex function {name} returned an invalid value shape." over the
// decoder's error.
template <typename T>
T decode_convex_result(FunctionResult outcome, std::string_view name) {
    ConvexValue value = convex_function_value(std::move(outcome), name);
    json::Value converted = convex_to_json(value);
    try {
        return json::decode<T>(converted);
    } catch (...) {
        rethrow_with("Convex function " + std::string(name) + " returned an invalid value shape.");
    }
}

// The text before its first line feed, without a carriage return right before it; the whole text when it has none.
std::string_view first_line(std::string_view text);

}  // namespace zantrove
