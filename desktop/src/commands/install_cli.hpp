#pragma once

#include <filesystem>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "desktop/framework/app.hpp"
#include "desktop/src/commands/arguments.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/service.hpp"

namespace zantrove::desktop {

// The answer of `install_cli`: the installed tool's path.
struct InstallCliResult {
    std::filesystem::path path;
};

// {"path"}
nlohmann::ordered_json install_cli_result_json(const InstallCliResult& result);

// `install_cli`: installs the tool shipped in the application's resource folder at the default place in the home
// folder (kept when a tool of the application's release or newer is there), records that path as the installed
// tool, then reconciles the daemon under the controller's lifecycle lock. The reconcile's outcome does not reach
// the answer: the controller keeps it in its status.
boost::asio::awaitable<Answer> install_cli(NoArguments, framework::App& app, ServiceController& controller,
                                           const CommandContext& context);

}  // namespace zantrove::desktop
