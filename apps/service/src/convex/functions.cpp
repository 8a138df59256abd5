/*
 * Runs a Convex function from JSON arguments and reports how it went. call_convex_function packs
 * the request, and run_call converts the arguments, adds the trace id and awaits the client
 * through OutboundCall. A function that fails on the server comes back as a FunctionResult and is
 * logged, while bad arguments throw; convex_function_value is for callers that want a failed
 * outcome thrown as well.
 */
#include "apps/service/src/convex/functions.hpp"

#include <memory>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/outbound_call.hpp"
#include "apps/service/src/diagnostics/trace.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_write.hpp"

namespace zantrove {

namespace asio = boost::asio;

namespace {

struct CallRequest {
    ConvexClient client;
    ConvexCallKind kind;
    std::string name;
    nlohmann::ordered_json args;
};

// Coroutine parameters stay simple (a shared pointer): GCC 12 can mishandle class-type parameters of a coroutine
// whose caller is cancelled.
asio::awaitable<FunctionResult> run_call(std::shared_ptr<CallRequest> request) {
    ConvexArgs args = convex_args_from_json(std::move(request->args));
    // Replaces an argument named trace if the caller passed one; without a current trace the
    // caller's own value stays.
    if (auto trace = current_trace_id()) args.insert_or_assign("trace", ConvexValue(*trace));

    OutboundCall call("convex:" + request->name);
    FunctionResult outcome =
        co_await call.run(request->client.call(request->kind, request->name, std::move(args)), "Convex call failed.");
    if (outcome.kind != FunctionResult::Kind::value) {
        log::warn(kNetTarget, "Convex function failed.",
                  {{"endpoint", call.endpoint()},
                   {"duration_ms", call.duration_ms()},
                   {"error", first_line(outcome.message)},
                   {"error_name", "ConvexError"}});
    }
    co_return outcome;
}

}  // namespace

asio::awaitable<FunctionResult> call_convex_function(const ConvexClient& client, ConvexCallKind kind, std::string name,
                                                     nlohmann::ordered_json args) {
    // An asio awaitable does not start until it is awaited, so the client is copied and the
    // arguments are moved into shared storage now, not read later through the caller's reference.
    auto request = std::make_shared<CallRequest>(CallRequest{client, kind, std::move(name), std::move(args)});
    return run_call(std::move(request));
}

ConvexArgs convex_args_from_json(nlohmann::ordered_json args) {
    try {
        // Serializing finds what JSON cannot carry (text that is not UTF-8).
        (void)args.dump();
    } catch (const nlohmann::json::exception& e) {
        throw Error("Failed to serialize Convex arguments.", std::make_exception_ptr(Error(e.what())));
    }
    // Valid JSON such as [1,2] or null gets past the dump but has no argument names, so it is
    // refused; an empty object gives empty arguments.
    if (!args.is_object()) throw Error("Convex function arguments must serialize to an object.");
    ConvexArgs converted;
    for (auto& [key, value] : args.items()) {
        try {
            validate_convex_field_name(key);
            converted.insert_or_assign(key, convex_from_json(json::from_nlohmann(value)));
        } catch (...) {
            rethrow_with("Failed to convert argument " + key + " into a Convex value.");
        }
    }
    return converted;
}

ConvexValue convex_function_value(FunctionResult outcome, std::string_view name) {
    switch (outcome.kind) {
        case FunctionResult::Kind::value:
            return std::move(outcome.value);
        case FunctionResult::Kind::error_message:
            throw Error("Convex function " + std::string(name) + " failed: " + outcome.message);
        case FunctionResult::Kind::application_error:
            throw Error("Convex function " + std::string(name) + " failed: " + outcome.message +
                        " (details: " + json::write_compact(json::to_ordered_json(convex_to_json(outcome.data))) + ")");
    }
    // The three kinds above return or throw, so this is reached just for an enum value outside
    // them.
    return ConvexValue();
}

// The result is a view into text and must not outlive it. "a\r\nb" gives "a" and "\nb" gives an
// empty line, while text without a newline comes back whole, including a final \r.
std::string_view first_line(std::string_view text) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return text;
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace zantrove
