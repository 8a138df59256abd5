#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"
#include "desktop/src/commands/command_context.hpp"

namespace zantrove::desktop {

inline constexpr std::string_view kPolicyNotAcknowledged =
    "Policy was saved but the running daemon did not acknowledge it.";

// `install_integrations`: saves the response policy and writes the skill files and MCP entries the request selects
// for the user's home folder (on the blocking pool), then sends the policy to a running daemon (`applyPolicy`). No
// daemon running is success; any other failure of that request fails the command with "Policy was saved but the
// running daemon did not acknowledge it." over it, although every file stays written. Answers the setup's
// IntegrationResult.
boost::asio::awaitable<Answer> install_integrations(InstallIntegrationsArguments args, const CommandContext& context);

}  // namespace zantrove::desktop
