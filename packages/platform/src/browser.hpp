#pragma once

#include <string>

namespace zantrove {

// Opens an https address with the user's default browser and does not wait for the browser. The address is judged
// on its raw text (no trimming, no case folding, no parsing): one whose first 8 bytes are not "https://" fails with
// "Refusing to open {address}: only https addresses are allowed." and is never handed to the system.
//   Linux    xdg-open, found on PATH, is started with the address as its one argument (never through a shell) and
//            reaped in the background; Error when xdg-open is not on PATH, IoError when it cannot be started;
//   Windows  the shell's "open" of the address (the program registered for https); Error "Cannot open {address}"
//            with the system's error as the cause.
void open_in_browser(const std::string& address);

}  // namespace zantrove
