#pragma once

#include <span>
#include <string_view>

#include "desktop/src/commands/command.hpp"

namespace zantrove::desktop {

// The whole vocabulary of the bridge: the 24 commands of the page, in a fixed order.
std::span<const Command> command_table();

// The command with exactly this name (byte for byte, case-sensitive), or null.
const Command* find_command(std::string_view name);

}  // namespace zantrove::desktop
