/*
 * Reads a process's state letter from /proc and polls it until the process has ended or the
 * attempts run out.
 */
#include "tests/support/process_state.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zantrove::testing {

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The command name stands in parentheses and may itself hold spaces or ")", so the last one
    // counts: in "12 (a) b) S 1" the state is the S two characters after it.
    auto end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? 0 : line[end + 2];
}

bool gone_or_dead(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        char state = process_state(pid);
        if (state == 0 || state == 'Z' || state == 'X') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace zantrove::testing
