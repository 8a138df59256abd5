#pragma once

#include <string>

namespace zantrove {

// Opens an address with the user's default browser: xdg-open, found on PATH, is started with the address as its
// one argument (never through a shell) and is not waited for; it is reaped in the background. Throws zantrove::Error
// when xdg-open is not on PATH, IoError when it cannot be started.
void open_in_browser(const std::string& address);

}  // namespace zantrove
