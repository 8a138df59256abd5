/*
 * Turns a failed command into the error the page receives and logs it while the error is being
 * built. Both constructors end in the one that takes a message, so an exception and a fixed text
 * share one path and give one warning each.
 */
#include "desktop/src/commands/command_error.hpp"

#include <utility>

#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

namespace {

// The catch-all keeps a throwing logger from ending the process through noexcept.
void log_command_failure(std::string_view operation, const std::string& message) noexcept {
    try {
        log::warn("zantrove_desktop_lib::state", "A dashboard command failed.",
                  {{"operation", operation}, {"error", message}});
    } catch (...) {
        // The error reaches the page whether or not the warning could be written.
    }
}

}  // namespace

CommandError::CommandError(std::string_view operation, const std::exception_ptr& failure)
    : CommandError(operation, render_chain(failure)) {}

CommandError::CommandError(std::string_view operation, std::string message)
    : operation(operation), message(std::move(message)) {
    // `this->` matters: the parameter `message` hides the member and has already been moved from,
    // so without it the warning could lose its text.
    log_command_failure(this->operation, this->message);
}

nlohmann::ordered_json CommandError::to_json() const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["operation"] = operation;
    value["message"] = message;
    value["retryable"] = retryable;
    return value;
}

}  // namespace zantrove::desktop
