#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zantrove {

// Runs `job` on a new thread with a stack of `stack_bytes`, named `name` (cut to what the system keeps), and waits
// for it to end. Throws std::system_error when the thread cannot be created. `job` must not throw.
void run_on_own_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> job);

}  // namespace zantrove
