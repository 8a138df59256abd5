#pragma once

#include <string>

namespace zantrove {

// Names the calling thread as debuggers and process listings show it (Linux keeps the first 15 bytes).
void name_current_thread(const std::string& name);

}  // namespace zantrove
