#include "packages/platform/src/command_line.hpp"

#include "packages/base/src/error.hpp"

namespace zantrove {

namespace {

void refuse_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) throw Error("A command line cannot hold a NUL character.");
}

std::string quoted_argument(std::string_view argument) {
    refuse_nul(argument);
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: there each is doubled and the quote escaped too.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');  // before the closing quote
    quoted += '"';
    return quoted;
}

}  // namespace

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    refuse_nul(program);
    // The program's name ends at the next quote and knows no escapes, so it cannot hold one.
    if (program.find('"') != std::string_view::npos) throw Error("A program's path cannot hold a quote.");
    std::string line = "\"" + std::string(program) + "\"";
    for (const auto& arg : args) {
        line += ' ';
        line += quoted_argument(arg);
    }
    return line;
}

}  // namespace zantrove
