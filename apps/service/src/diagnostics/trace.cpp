/*
 * Finds the trace identifier of the running action by walking the chain of current spans, and
 * turns clock readings into whole milliseconds for log fields.
 */
#include "apps/service/src/diagnostics/trace.hpp"

#include <limits>

namespace zantrove {

log::Span operation_span(const std::string& trace) {
    return log::Span::create(log::Level::Info, "zantrove::app", "operation", {{"trace", trace}});
}

boost::asio::any_io_executor span_executor(const boost::asio::any_io_executor& executor, const log::Span& span) {
    return task_executor(executor, span.data());
}

std::optional<std::string> find_span_trace(const log::Pipeline* pipeline) {
    if (pipeline == nullptr) return std::nullopt;
    // The innermost identifier wins, and spans without one are passed over.
    for (const log::SpanData* span = log::current_span_data(); span != nullptr; span = span->parent.get()) {
        if (span->trace_id) return *span->trace_id;
    }
    return std::nullopt;
}

std::optional<std::string> current_trace_id() {
    return find_span_trace(log::current_pipeline());
}

std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point start) {
    return elapsed_millis(start, std::chrono::steady_clock::now());
}

// The remainder is dropped: 1,999,999 ns count as 1 ms.
std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    // Guards the unsigned cast below, where a negative count would become a huge number.
    if (now <= start) return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    // A nanosecond count in 64 bits always fits whole milliseconds in 64 bits.
    const auto millis = static_cast<std::uint64_t>(elapsed) / 1'000'000;
    return std::min<std::uint64_t>(millis, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace zantrove
