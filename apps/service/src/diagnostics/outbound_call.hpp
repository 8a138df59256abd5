#pragma once

// One outbound call (an HTTP request, a Convex function call) as the network log sees it: its endpoint label, its
// duration from construction, and the one rule for its failures. A call whose caller abandoned it (a time limit
// passed, its task was aborted) did not fail, whatever the abandoned wait threw, and logs nothing; any other failure
// is logged at warn level on `zantrove::net` with `endpoint`, `duration_ms` and `error`, and passes on unchanged.
//
//   OutboundCall call("workos:authenticate");
//   HttpResponse reply = co_await call.run(client.send(request), "HTTP request failed.");
//   if (!reply.success()) log::warn(kNetTarget, "...", {{"endpoint", call.endpoint()}, {"duration_ms",
//   call.duration_ms()}});

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

namespace zantrove {

inline constexpr std::string_view kNetTarget = "zantrove::net";

class OutboundCall {
public:
    explicit OutboundCall(std::string endpoint);

    const std::string& endpoint() const { return endpoint_; }
    // Milliseconds from construction to the end of run(), or to now while it has not ended.
    std::uint64_t duration_ms() const;

    // Awaits `op`; its failure is logged as `failure_message` unless the caller abandoned the call.
    template <typename T>
    boost::asio::awaitable<T> run(boost::asio::awaitable<T> op, std::string failure_message);

private:
    void log_failure(const std::string& failure_message, const std::exception_ptr& failure) const;

    std::string endpoint_;
    std::chrono::steady_clock::time_point start_;
    std::optional<std::chrono::steady_clock::time_point> end_;
};

template <typename T>
boost::asio::awaitable<T> OutboundCall::run(boost::asio::awaitable<T> op, std::string failure_message) {
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            result = true;
        } else {
            result.emplace(co_await std::move(op));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    end_ = std::chrono::steady_clock::now();
    if (failure) {
        // Asked of the calling task (not of a nested coroutine, which a cancelled task would not start).
        const boost::asio::cancellation_state cancellation = co_await boost::asio::this_coro::cancellation_state;
        if (cancellation.cancelled() == boost::asio::cancellation_type::none) log_failure(failure_message, failure);
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace zantrove
