/*
 * Reads and changes the process environment through the C library. Names and values are copied
 * into strings first, because a string_view need not end in the NUL these calls rely on.
 */
#include <cstdlib>

#include "packages/platform/src/environment.hpp"

extern char** environ;

namespace zantrove {

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate the pointer.
    return std::string(value);
}

void set_environment_variable(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_environment_variable(std::string_view name) {
    ::unsetenv(std::string(name).c_str());
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

}  // namespace zantrove
