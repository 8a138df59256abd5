#pragma once

// Trace identifiers and operation spans. One user action is followed through every log record, backend request
// and daemon request it causes by one trace identifier, carried by the span (field `trace`) that covers the action.
//
//   auto span = operation_span(new_log_id());
//   auto entered = span.enter();                  // synchronous code on this thread
//   if (auto trace = current_trace_id()) ...      // innermost traced span of the current task or thread
//   co_spawn(span_executor(runtime.executor(), span), command(), handler);   // a task inside the span
//   co_await in_span(span, step());               // part of a running task inside a nested span

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/task_context.hpp"
#include "packages/client-log/src/log_id.hpp"

namespace zantrove {

// The INFO span "operation" of target `zantrove::app` with the field `trace`; disabled when INFO is off there.
log::Span operation_span(const std::string& trace);

// The trace identifier of the innermost span, from the current one outward, that carries one; none outside spans.
std::optional<std::string> current_trace_id();

// The walk behind current_trace_id: none when `pipeline` is null (nothing installed keeps spans).
std::optional<std::string> find_span_trace(const log::Pipeline* pipeline);

// The executor for a new task that runs inside `span` on every thread it resumes on (a disabled span: no span).
boost::asio::any_io_executor span_executor(const boost::asio::any_io_executor& executor, const log::Span& span);

// Runs `op` inside `span` as a nested scope of the current task.
template <typename T>
boost::asio::awaitable<T> in_span(const log::Span& span, boost::asio::awaitable<T> op) {
    if (span.disabled()) co_return co_await std::move(op);
    co_return co_await in_task_context(span.data(), std::move(op));
}

// Whole milliseconds since `start`, saturated to the largest 64-bit value.
std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point start);
std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

}  // namespace zantrove
