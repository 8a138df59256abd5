#pragma once

#include <sys/types.h>

namespace zantrove::testing {

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(pid_t pid);

// Whether the process is gone or dead (a zombie) within about two seconds.
bool gone_or_dead(pid_t pid);

}  // namespace zantrove::testing
