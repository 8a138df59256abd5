#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zantrove::testing {

// A child mode lets a test executable serve as the child process of its own tests (for what needs a whole process:
// process-wide set-up, fatal signals, exits). Started with child_mode_argument(name) as its first argument, the
// executable runs the mode instead of its tests and exits with the mode's result. A mode is not a test, so it never
// shows up in a test run. Register one at static initialisation:
//     [[maybe_unused]] const bool registered = register_child_mode("scenario", run_scenario_child);
using ChildMode = int (*)();
bool register_child_mode(std::string_view name, ChildMode run);

// The first argument that selects a mode: "--zantrove-child-mode=<name>".
std::string child_mode_argument(std::string_view name);

// For the tests' main: runs the mode that argv[1] selects and returns its result, or nothing when argv[1] selects
// no registered mode.
std::optional<int> run_child_mode(int argc, char** argv);

}  // namespace zantrove::testing
