#pragma once

#include <filesystem>

namespace zantrove {

// The path of the program this process runs; throws IoError when the system cannot tell.
std::filesystem::path running_executable();

}  // namespace zantrove
