#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zantrove {

// A Windows command line (UTF-8) that the system's parser (CommandLineToArgvW, the C runtime) splits back into
// `program` and `args` unchanged: the program always in double quotes (a path with spaces never names another
// program), each argument in quotes only when it is empty or holds a space, a tab, a line break or a quote, with
// the backslashes before a quote and at the end doubled. Throws zantrove::Error for a program that holds a quote
// (no file name does) and for a NUL in the program or an argument (it would end the line there).
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace zantrove
