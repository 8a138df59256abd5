#pragma once

#include <string>

namespace zantrove::framework {

// An application event as the run-event handler receives it, on the main thread.
struct RunEvent {
    enum class Kind {
        ready,            // the event loop runs, the configured windows exist and the set-up hook has run
        close_requested,  // the user asked to close `window`; set prevent_close to keep it
        focus_changed,    // `window` gained (focused) or lost the keyboard focus
        exit_requested,
    };

    Kind kind = Kind::ready;
    std::string window;
    bool focused = false;
    bool prevent_close = false;
    int exit_code = 0;
};

}  // namespace zantrove::framework
