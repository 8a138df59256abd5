#pragma once

// The diagnostics test program logs into one process-wide logger (version 0.0.0: no reports) in a temporary
// folder, set up once for the whole program; tests read the lines appended while they run.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packages/client-log/src/field_map.hpp"

namespace zantrove {

std::filesystem::path test_log_file();

// The lines appended to the test log file since it was made.
class NewLines {
public:
    NewLines();
    std::vector<std::string> text() const;
    std::vector<Json> json() const;

private:
    std::uintmax_t start_;
};

}  // namespace zantrove
