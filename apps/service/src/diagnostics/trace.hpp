#pragma once

// Trace identifiers and operation spans. One user action is followed through every log record, backend request
// and daemon request it causes by one trace identifier, carried by the span (field `trace`) that covers the action.
//
//   auto span = operation_span(new_log_id());
//   auto entered = span.enter();                  // synchronous code on this thread
//   if (auto trace = current_trace_id()) ...      // innermost traced span of the current task or thread

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "client_log/log_id.hpp"
#include "service/diagnostics/log.hpp"

namespace zantrove {

// The INFO span "operation" of target `zantrove::app` with the field `trace`; disabled when INFO is off there.
log::Span operation_span(const std::string& trace);

// The trace identifier of the innermost span, from the current one outward, that carries one; none outside spans.
std::optional<std::string> current_trace_id();

// The walk behind current_trace_id: none when `pipeline` is null (nothing installed keeps spans).
std::optional<std::string> find_span_trace(const log::Pipeline* pipeline);

// Whole milliseconds since `start`, saturated to the largest 64-bit value.
std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point start);
std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

}  // namespace zantrove
