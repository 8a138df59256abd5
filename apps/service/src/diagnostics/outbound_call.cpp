/*
 * Times one outbound call from its construction and writes the warning for a failure that run()
 * has caught.
 */
#include "apps/service/src/diagnostics/outbound_call.hpp"

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/trace.hpp"

namespace zantrove {

OutboundCall::OutboundCall(std::string endpoint)
    : endpoint_(std::move(endpoint)), start_(std::chrono::steady_clock::now()) {}

std::uint64_t OutboundCall::duration_ms() const {
    return end_ ? elapsed_millis(start_, *end_) : elapsed_millis(start_);
}

void OutboundCall::log_failure(const std::string& failure_message, const std::exception_ptr& failure) const {
    // Checked first so that no field list is built when warnings are off for this target.
    if (!log::enabled(log::Level::Warn, kNetTarget)) return;
    log::warn(kNetTarget, failure_message,
              {{"endpoint", endpoint_}, {"duration_ms", duration_ms()}, {"error", failure}});
}

}  // namespace zantrove
