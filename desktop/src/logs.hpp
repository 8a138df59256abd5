#pragma once

#include "desktop/framework/invoke.hpp"

namespace zantrove::desktop {

// `client_log`: binds the page's `record` argument strictly and writes it into the desktop's log. Answers null for
// every record that binds; a record that does not bind is rejected with a text and nothing is written.
void client_log_command(framework::Invocation& call);

}  // namespace zantrove::desktop
