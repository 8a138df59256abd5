#pragma once

#include <string>

namespace zantrove {

// The system's part of open_in_browser: hands an address that passed the https check to the system's opener.
void launch_browser(const std::string& address);

}  // namespace zantrove
