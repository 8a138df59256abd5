#pragma once

#include "desktop/framework/builder.hpp"

namespace zantrove::framework {

// Turns the process into the application: registers the page's scheme, starts Qt, creates the configured windows,
// runs the set-up hook and then the event loop until an exit is requested. Returns the exit code.
// A set-up hook that fails ends the process with code 101.
int run_application(int argc, char** argv, Builder builder);

}  // namespace zantrove::framework
