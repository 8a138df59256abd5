#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantrove::desktop {

// The one error with which a command of the page fails. Building one writes the warning "A dashboard command
// failed." (target zantrove_desktop_lib::state, fields `operation` and `error`) on the calling thread, inside the
// command's span; the failure it was made from survives only in `message`.
class CommandError {
public:
    // `operation` is the command's name, a string constant. The message is the failure's chain on one line.
    CommandError(std::string_view operation, const std::exception_ptr& failure);
    // A fixed message.
    CommandError(std::string_view operation, std::string message);

    // {"operation","message","retryable"}, in this order: the rejection the page receives.
    nlohmann::ordered_json to_json() const;

    std::string_view operation;
    std::string message;
    // Whether the page may repeat the call; false unless the command sets it.
    bool retryable = false;
};

}  // namespace zantrove::desktop
